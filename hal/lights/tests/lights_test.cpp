// lights.plovo as the hardware-module loader and the lights service see it:
// the module is dlopen()ed by file name and driven through HMI only, against
// the front-light and power-LED attributes of a virtual board.
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/lights.h"
#include "plovo/board/board.h"
#include "plovo/board/open_watch.h"
#include "plovo/board/qor_io.h"
#include "plovo/testing/alloc_fail.h"
#include "plovo/testing/log_capture.h"
#include "plovo/testing/together.h"

namespace {

using plovo::board::Board;
using plovo::board::Profile;
using plovo::testing::LogCapture;

// These are the attribute paths the module opens. The tests write and read them through board_ to
// set up and inspect what the module sees.
constexpr char kBacklightMax[] = "/sys/class/backlight/lm3630a_led/max_brightness";
constexpr char kBacklight[] = "/sys/class/backlight/lm3630a_led/brightness";
constexpr char kColorMax[] = "/sys/class/backlight/lm3630a_led/max_color";
constexpr char kColor[] = "/sys/class/backlight/lm3630a_led/color";
constexpr char kPowerLed[] = "/sys/devices/platform/soc/soc@03000000:gpio-leds/leds/on_led/brightness";

// What Android's loader does: open the file, find HMI, check it.
struct Loaded {
  void* dso = nullptr;
  hw_module_t* hmi = nullptr;
  int (*set_power_led)(int) = nullptr;
  // The module's exported handle, found through dlsym, so tests can read the descriptor
  // setPowerLED publishes.
  int* handle = nullptr;
  // Holds handle's value right after dlopen, before any test has called setPowerLED.
  int handle_at_load = 0;
};

const Loaded& Module() {
  // Loaded once per process and never closed, so every test shares one module with its global
  // handle, lock and path buffers. A failed dlopen leaves hmi null, which SetUp reports.
  static const Loaded loaded = [] {
    Loaded l;
    l.dso = dlopen(LIGHTS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (l.dso == nullptr) return l;
    l.hmi = static_cast<hw_module_t*>(dlsym(l.dso, HAL_MODULE_INFO_SYM_AS_STR));
    l.set_power_led = reinterpret_cast<int (*)(int)>(dlsym(l.dso, "setPowerLED"));
    l.handle = static_cast<int*>(dlsym(l.dso, "handle"));
    if (l.handle != nullptr) l.handle_at_load = *l.handle;
    return l;
  }();
  return loaded;
}

// Returns the text of each captured line that has the tag "lights" and the given priority.
std::vector<std::string> Texts(const LogCapture& log, int priority) {
  std::vector<std::string> out;
  for (const auto& l : log.Lines()) {
    if (l.tag == "lights" && l.priority == priority) out.push_back(l.text);
  }
  return out;
}

class Lights : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlerror gives the loader's reason when the module could not be loaded.
    ASSERT_NE(nullptr, Module().hmi) << dlerror();
    hmi_ = Module().hmi;
    // Level files start with a longer text than any row writes, so a write
    // that does not replace the whole attribute shows.
    ASSERT_TRUE(board_.WriteFile(kBacklightMax, "255\n"));
    ASSERT_TRUE(board_.WriteFile(kColorMax, "255\n"));
    ASSERT_TRUE(board_.WriteFile(kBacklight, "99999"));
    ASSERT_TRUE(board_.WriteFile(kColor, "99999"));
    ASSERT_TRUE(board_.WriteFile(kPowerLed, "9"));
  }

  // Closes every device that Open returned, and each close must return 0.
  void TearDown() override {
    for (light_device_t* d : opened_) EXPECT_EQ(0, d->common.close(&d->common));
  }

  light_device_t* Open(const char* id) {
    hw_device_t* dev = nullptr;
    EXPECT_EQ(0, hmi_->methods->open(hmi_, id, &dev)) << id;
    // A failed open has already been reported by the EXPECT above. Returning null lets the
    // caller's ASSERT stop the test.
    if (dev == nullptr) return nullptr;
    auto* light = reinterpret_cast<light_device_t*>(dev);
    opened_.push_back(light);
    return light;
  }

  std::string Read(const char* path) {
    std::string s;
    EXPECT_TRUE(board_.ReadFile(path, &s)) << path;
    return s;
  }

  static light_state_t State(unsigned int color) {
    light_state_t s;
    // Zeroed so that every field except color is zero.
    memset(&s, 0, sizeof(s));
    s.color = color;
    return s;
  }

  // Each test gets a fresh board, and SetUp rewrites the five attributes on it.
  Board board_{Profile::Small(8, 8)};
  hw_module_t* hmi_ = nullptr;
  std::vector<light_device_t*> opened_;
};

// The record must carry the module tag, API version 1.0, the "lights" id, a null dso and zero
// reserved words. Beyond HMI, only setPowerLED and handle are visible, and handle starts at -1.
// The static functions must not be reachable through dlsym.
TEST_F(Lights, Loader_FindsTheModuleRecordAndNothingElseButTheLedControls) {
  const hw_module_t* hmi = hmi_;
  EXPECT_EQ(0x48574D54u, hmi->tag);
  EXPECT_EQ(1, hmi->module_api_version);
  EXPECT_EQ(0, hmi->hal_api_version);
  EXPECT_STREQ("lights", hmi->id);
  ASSERT_NE(nullptr, hmi->name);
  ASSERT_NE(nullptr, hmi->author);
  ASSERT_NE(nullptr, hmi->methods);
  EXPECT_NE(nullptr, hmi->methods->open);
  EXPECT_EQ(nullptr, hmi->dso);
  for (auto w : hmi->reserved) EXPECT_EQ(0u, w);

  ASSERT_NE(nullptr, Module().set_power_led);
  ASSERT_NE(nullptr, Module().handle);
  EXPECT_EQ(-1, Module().handle_at_load);
  for (const char* hidden : {"open_lights", "close_lights", "set_light_backlight",
                             "set_light_color", "set_light_leds_battery"}) {
    SCOPED_TRACE(hidden);
    EXPECT_EQ(nullptr, dlsym(Module().dso, hidden));
  }
}

// Each known id yields a device with the device tag, version 0, a pointer back to the module and
// zero reserved words. Every open logs the four bank paths at info priority. Only backlight and
// notifications also log an error-priority line.
TEST_F(Lights, Open_KnownIds_FillTheDeviceAndLogTheBankFiles) {
  struct Row {
    const char* id;
    const char* error_line;  // nullptr: no error line
  };
  const Row rows[] = {
      {"backlight", "LIGHT_ID_BACKLIGHT .......................................... (open_lights)"},
      {"notifications",
       "LIGHT_ID_NOTIFICATIONS .......................................... (open_lights)"},
      {"battery", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    LogCapture log;
    light_device_t* dev = Open(r.id);
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(0x48574454u, dev->common.tag);
    EXPECT_EQ(0u, dev->common.version);
    EXPECT_EQ(hmi_, dev->common.module);
    for (auto w : dev->common.reserved) EXPECT_EQ(0u, w);
    EXPECT_NE(nullptr, dev->common.close);
    EXPECT_NE(nullptr, dev->set_light);

    const auto errors = Texts(log, ANDROID_LOG_ERROR);
    if (r.error_line != nullptr) {
      EXPECT_EQ(std::vector<std::string>{r.error_line}, errors);
    } else {
      EXPECT_TRUE(errors.empty()) << log.Dump();
    }
    const std::vector<std::string> info = {
        "max backlight file is /sys/class/backlight/lm3630a_ledb/max_brightness\n",
        "backlight brightness file is /sys/class/backlight/lm3630a_ledb/brightness\n",
        "max nightlight file is /sys/class/backlight/lm3630a_leda/max_brightness\n",
        "nightlight brightness file is /sys/class/backlight/lm3630a_leda/brightness\n",
    };
    EXPECT_EQ(info, Texts(log, ANDROID_LOG_INFO));
  }
}

// Ids are matched exactly, so a different case or extra trailing characters are refused. A refusal
// returns -22, leaves the sentinel in the output pointer and logs nothing. A null id or a null
// output pointer is refused the same way.
TEST_F(Lights, Open_UnknownIdOrNoPlaceForTheDevice_IsRefusedWithoutSideEffects) {
  hw_device_t* const sentinel = reinterpret_cast<hw_device_t*>(0x1);
  for (const char* id : {"", "keyboard", "Backlight", "backlight ", "batteryx", "wifi"}) {
    SCOPED_TRACE(id);
    LogCapture log;
    hw_device_t* dev = sentinel;
    EXPECT_EQ(-22, hmi_->methods->open(hmi_, id, &dev));
    EXPECT_EQ(sentinel, dev);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  }
  hw_device_t* dev = sentinel;
  EXPECT_EQ(-22, hmi_->methods->open(hmi_, nullptr, &dev));
  EXPECT_EQ(sentinel, dev);
  EXPECT_EQ(-22, hmi_->methods->open(hmi_, "backlight", nullptr));
}

TEST_F(Lights, Open_WhenTheDeviceCannotBeAllocated_ReturnsNoMemoryAndStoresNoDevice) {
  for (const char* id : {"backlight", "notifications", "battery"}) {
    SCOPED_TRACE(id);
    hw_device_t* const sentinel = reinterpret_cast<hw_device_t*>(0x1);
    hw_device_t* dev = sentinel;
    // Makes the module's next nothrow new return null. The pending flag then shows the module
    // really allocated through it.
    plovo::testing::FailNextNothrowNew();
    EXPECT_EQ(-12, hmi_->methods->open(hmi_, id, &dev));
    EXPECT_FALSE(plovo::testing::NothrowNewFailurePending()) << "the module did not allocate through nothrow new";
    // Cleared in case the failure was not used, so it cannot hit a later allocation.
    plovo::testing::FailNextNothrowNew(false);
    EXPECT_EQ(sentinel, dev);
  }
  // The next open is unaffected.
  EXPECT_NE(nullptr, Open("backlight"));
}

// Worked case for white: luminance is (77+150+29)·255 >> 8 = 255, so the backlight gets
// 255·255/100 = 650 and the colour gets 255·255/10 = 6502. A maximum of "1023" is read as 102,
// which gives 102·255/100 = 260. For the colour device, a maximum of -1 wraps to 2^32 - 255 before
// the division.
TEST_F(Lights, SetLight_WritesTheScaledLuminanceAndLogsIt) {
  struct Row {
    const char* id;
    const char* max;  // content of the maximum file
    unsigned int color;
    const char* written;
    const char* line;  // the computation's log line
  };
  const char* const bl = "backlight: set_light, max_brightness=";
  const char* const co = "backlight-color: set_light, max_color=";
  const Row rows[] = {
      // lum 50: 127.5 rounds toward zero
      {"backlight", "255", 0xFF323232, "127", "255, target brightness=127"},
      // not limited to the maximum
      {"backlight", "255", 0xFFFFFFFF, "650", "255, target brightness=650"},
      {"backlight", "255", 0x00FFFFFF, "650", "255, target brightness=650"},  // alpha ignored
      {"backlight", "255", 0xFF000000, "0", "255, target brightness=0"},
      {"backlight", "255", 0xFFFF0000, "193", "255, target brightness=193"},  // lum 76
      {"backlight", "255", 0xFF00FF00, "379", "255, target brightness=379"},  // lum 149
      {"backlight", "255", 0xFF0000FF, "71", "255, target brightness=71"},    // lum 28
      {"backlight", "1023", 0xFFFFFFFF, "260", "102, target brightness=260"},  // three chars
      {"backlight", "", 0xFFFFFFFF, "0", "0, target brightness=0"},
      {"backlight", "abc", 0xFFFFFFFF, "0", "0, target brightness=0"},
      // signed: -255 / 100 rounds toward zero
      {"backlight", "-1", 0xFFFFFFFF, "-2", "-1, target brightness=-2"},
      {"notifications", "10", 0xFF050505, "5", "10, target brightness=5"},
      {"notifications", "10", 0xFFFFFFFF, "255", "10, target brightness=255"},
      {"notifications", "255", 0xFFFFFFFF, "6502", "255, target brightness=6502"},
      {"notifications", "", 0xFFFFFFFF, "0", "0, target brightness=0"},
      // unsigned: (2^32 - 255) / 10
      {"notifications", "-1", 0xFFFFFFFF, "429496704", "-1, target brightness=429496704"},
  };
  light_device_t* backlight = Open("backlight");
  light_device_t* color = Open("notifications");
  ASSERT_TRUE(backlight && color);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.id) + " max=" + r.max + " color=" + std::to_string(r.color));
    const bool is_bl = strcmp(r.id, "backlight") == 0;
    // Each row resets the maximum, puts "99999" in its own level file and "untouched" in the other
    // device's file. A short write then leaves trailing digits, and a write to the wrong file
    // shows.
    ASSERT_TRUE(board_.WriteFile(is_bl ? kBacklightMax : kColorMax, r.max));
    ASSERT_TRUE(board_.WriteFile(is_bl ? kBacklight : kColor, "99999"));
    ASSERT_TRUE(board_.WriteFile(is_bl ? kColor : kBacklight, "untouched"));
    LogCapture log;
    const light_state_t s = State(r.color);
    EXPECT_EQ(0, (is_bl ? backlight : color)->set_light(is_bl ? backlight : color, &s));
    EXPECT_EQ(r.written, Read(is_bl ? kBacklight : kColor));
    EXPECT_EQ("untouched", Read(is_bl ? kColor : kBacklight));
    const std::vector<std::string> expected = {
        is_bl ? "backlight .......................................... (trigger)"
              : "light Color .......................................... (trigger)",
        std::string(is_bl ? bl : co) + r.line,
    };
    // Both lines have error priority: first the trigger line, then the computation.
    EXPECT_EQ(expected, Texts(log, ANDROID_LOG_ERROR));
  }
}

// Each broken file makes set_light return -1 after its log lines. Only the backlight logs errno: 2
// for a missing file, 21 when a directory stands in the level's place. The computation line
// appears only when the maximum was read.
TEST_F(Lights, SetLight_WhenAFileCannotBeOpened_LogsReleasesTheLockAndFails) {
  enum Break { kMaxMissing, kLevelMissing, kLevelIsDirectory };
  struct Row {
    const char* id;
    Break brk;
    std::vector<std::string> lines;  // after the trigger line
  };
  const std::string bl_max = "can not open file /sys/class/backlight/lm3630a_led/max_brightness\n";
  const std::string bl = "can not open file /sys/class/backlight/lm3630a_led/brightness\n";
  const std::string co_max = "can not open file /sys/class/backlight/lm3630a_led/max_color\n";
  const std::string co = "can not open file /sys/class/backlight/lm3630a_led/color\n";
  const std::string computed_bl = "backlight: set_light, max_brightness=255, target brightness=650";
  const std::string computed_co = "backlight-color: set_light, max_color=255, target brightness=6502";
  const Row rows[] = {
      {"backlight", kMaxMissing, {bl_max, "open fail errno = 2 \n"}},
      {"backlight", kLevelMissing, {computed_bl, bl, "open fail errno = 2 \n"}},
      {"backlight", kLevelIsDirectory, {computed_bl, bl, "open fail errno = 21 \n"}},
      {"notifications", kMaxMissing, {co_max}},
      {"notifications", kLevelMissing, {computed_co, co}},
      {"notifications", kLevelIsDirectory, {computed_co, co}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.id) + " case " + std::to_string(r.brk));
    const bool is_bl = strcmp(r.id, "backlight") == 0;
    const char* max = is_bl ? kBacklightMax : kColorMax;
    const char* level = is_bl ? kBacklight : kColor;
    light_device_t* dev = Open(r.id);
    ASSERT_NE(nullptr, dev);
    ASSERT_TRUE(board_.WriteFile(max, "255"));
    ASSERT_TRUE(board_.Remove(r.brk == kMaxMissing ? max : level));
    if (r.brk == kLevelIsDirectory) {
      ASSERT_TRUE(board_.MakeDirs(level));
    }

    LogCapture log;
    const light_state_t s = State(0xFFFFFFFF);
    EXPECT_EQ(-1, dev->set_light(dev, &s));
    auto lines = Texts(log, ANDROID_LOG_ERROR);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the trigger line, checked elsewhere
    EXPECT_EQ(r.lines, lines);

    // Mend the file: a lock left held would hang here.
    board_.Remove(level);  // a directory left in its place
    // With a maximum of 10, white gives 10·255/100 = 25 for the backlight and 10·255/10 = 255 for
    // the colour. This call can only finish if the failing call released the lock.
    ASSERT_TRUE(board_.WriteFile(max, "10"));
    ASSERT_TRUE(board_.WriteFile(level, ""));
    EXPECT_EQ(0, dev->set_light(dev, &s));
    EXPECT_EQ(is_bl ? "25" : "255", Read(level));
  }
}

// Each device refuses a null state with -22 before any file is touched, as the unchanged level and
// LED files show.
TEST_F(Lights, SetLight_WithoutAState_IsRefused) {
  for (const char* id : {"backlight", "notifications", "battery"}) {
    SCOPED_TRACE(id);
    light_device_t* dev = Open(id);
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(-22, dev->set_light(dev, nullptr));
  }
  EXPECT_EQ("99999", Read(kBacklight));
  EXPECT_EQ("99999", Read(kColor));
  EXPECT_EQ("9", Read(kPowerLed));
}

// Only bit 0 of the colour decides. 0x00000001 turns the LED on even with zero alpha, and
// 0xFFFFFFFE turns it off though every other bit is set.
TEST_F(Lights, Battery_SwitchesThePowerLedByTheLowestBitOfBlue) {
  struct Row {
    unsigned int color;
    const char* written;
    const char* line;
  };
  const Row rows[] = {
      {0xFF0000FF, "1", " Power LED ON"},   // blue
      {0xFFFF0000, "0", " Power LED OFF"},  // red
      {0xFF00FF00, "0", " Power LED OFF"},  // green
      {0x00000001, "1", " Power LED ON"},
      {0xFFFFFFFE, "0", " Power LED OFF"},
  };
  light_device_t* dev = Open("battery");
  ASSERT_NE(nullptr, dev);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.color);
    ASSERT_TRUE(board_.WriteFile(kPowerLed, "9"));
    LogCapture log;
    const light_state_t s = State(r.color);
    EXPECT_EQ(0, dev->set_light(dev, &s));
    EXPECT_EQ(r.written, Read(kPowerLed));
    EXPECT_EQ(std::vector<std::string>{r.line}, Texts(log, ANDROID_LOG_INFO));
  }
  // A missing LED is logged but not reported to the service.
  ASSERT_TRUE(board_.Remove(kPowerLed));
  LogCapture log;
  const light_state_t on = State(0xFF0000FF);
  // set_light still returns 0 even though setPowerLED failed; only the log shows errno 2.
  EXPECT_EQ(0, dev->set_light(dev, &on));
  EXPECT_TRUE(log.Contains("lights", "Failed to open led device: errno = 2\n")) << log.Dump();
}

// Any non-zero value writes "1", and the call returns 1, the number of bytes written. The
// descriptor published in handle must already be closed, which fcntl reports as EBADF.
TEST_F(Lights, SetPowerLed_WritesOneByteAndClosesWhatItOpened) {
  struct Row {
    int on;
    const char* written;
    const char* line;
  };
  const Row rows[] = {
      {5, "1", " Power LED ON"},
      {1, "1", " Power LED ON"},
      {-1, "1", " Power LED ON"},
      {0, "0", " Power LED OFF"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.on);
    ASSERT_TRUE(board_.WriteFile(kPowerLed, "9"));
    LogCapture log;
    EXPECT_EQ(1, Module().set_power_led(r.on));
    EXPECT_EQ(r.written, Read(kPowerLed));
    EXPECT_EQ(std::vector<std::string>{r.line}, Texts(log, ANDROID_LOG_INFO));
    const int fd = *Module().handle;
    EXPECT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the LED descriptor stayed open";
    EXPECT_EQ(EBADF, errno);
  }
}

// The battery light is set from several service threads; handle is only
// published, each call writes and closes the descriptor it opened itself.
TEST_F(Lights, SetPowerLed_ConcurrentCalls_EachClosesItsOwnDescriptor) {
  // 8 threads × 300 calls give 2400 opens and closes of the LED attribute, with each thread
  // alternating on and off.
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  LogCapture log;  // a line per call
  std::atomic<int> failures{0};
  plovo::testing::RunTogether(kThreads, [&](int t) {
    for (int i = 0; i < kCalls; ++i) {
      if (Module().set_power_led((t + i) % 2) != 1) failures++;
    }
  });
  EXPECT_EQ(0, failures.load()) << log.Dump();
  // Counts descriptors still open on the attribute after all threads finish. It must be zero, so
  // each call closed the descriptor it opened.
  EXPECT_EQ(0, plovo::board::OpenDescriptorsOf(board_.Path(kPowerLed))) << "LED descriptors left open";
  EXPECT_FALSE(log.Contains("lights", "Failed to write led device")) << log.Dump();
}

// The maxima are only read and the levels only written; the power LED is
// opened read-write.
TEST_F(Lights, Files_AreOpenedWithTheAccessTheirUseNeeds) {
  // OpenWatch records the access mode of each open of these five files. One update per device must
  // give exactly one open of each file, with the mode listed below.
  auto& watch = board_.Add<plovo::board::OpenWatch>(
      std::vector<std::string>{kBacklightMax, kBacklight, kColorMax, kColor, kPowerLed});
  light_device_t* bl = Open("backlight");
  light_device_t* co = Open("notifications");
  light_device_t* led = Open("battery");
  ASSERT_TRUE(bl != nullptr && co != nullptr && led != nullptr);
  // 0xFF0000FF has bit 0 set, so the battery device opens and writes the LED as well.
  const light_state_t s = State(0xFF0000FF);
  EXPECT_EQ(0, bl->set_light(bl, &s));
  EXPECT_EQ(0, co->set_light(co, &s));
  EXPECT_EQ(0, led->set_light(led, &s));
  EXPECT_EQ(std::vector<int>{O_RDONLY}, watch.AccessModes(kBacklightMax));
  EXPECT_EQ(std::vector<int>{O_WRONLY}, watch.AccessModes(kBacklight));
  EXPECT_EQ(std::vector<int>{O_RDONLY}, watch.AccessModes(kColorMax));
  EXPECT_EQ(std::vector<int>{O_WRONLY}, watch.AccessModes(kColor));
  EXPECT_EQ(std::vector<int>{O_RDWR}, watch.AccessModes(kPowerLed));
}

TEST_F(Lights, SetPowerLed_Failures_LogTheErrnoAndReturnMinusOne) {
  {
    // With the LED missing, the open fails with errno 2, the call returns -1 and handle is set to
    // -1.
    ASSERT_TRUE(board_.Remove(kPowerLed));
    LogCapture log;
    EXPECT_EQ(-1, Module().set_power_led(1));
    EXPECT_EQ(-1, *Module().handle);
    EXPECT_EQ(std::vector<std::string>{"Failed to open led device: errno = 2\n"},
              Texts(log, ANDROID_LOG_ERROR));
  }
  {
    // A full device accepts the open and refuses the byte.
    ASSERT_EQ(0, symlink("/dev/full", board_.Path(kPowerLed).c_str()));
    LogCapture log;
    // Writing to /dev/full fails with ENOSPC, which is errno 28, and setPowerLED returns -1.
    EXPECT_EQ(-1, Module().set_power_led(0));
    EXPECT_EQ(std::vector<std::string>{"Failed to write led device: errno = 28\n"},
              Texts(log, ANDROID_LOG_ERROR));
    // Even after a failed write, the descriptor is published in handle, and it must be closed
    // before the call returns.
    const int fd = *Module().handle;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the LED descriptor stayed open";
  }
}

// A device from a direct open is freed by its own close. Closing a null device returns 0 as well,
// since deleting a null pointer does nothing.
TEST_F(Lights, Close_FreesTheDeviceAndAcceptsNone) {
  hw_device_t* dev = nullptr;
  ASSERT_EQ(0, hmi_->methods->open(hmi_, "backlight", &dev));
  ASSERT_NE(nullptr, dev);
  EXPECT_EQ(0, dev->close(dev));  // ASan reports a leak or a bad free
  light_device_t* other = Open("battery");
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(0, other->common.close(nullptr));
}

// Sees every open of the front-light attributes, in the order the calls made
// them, and holds each maximum open briefly so that an unserialised update
// would let another thread's opens in between.
class OpenOrder : public plovo::board::Model {
 public:
  using Model::Model;
  // Ignores paths outside /sys/class/backlight/. Records the rest under mu_, since many threads
  // open at once.
  bool Open(const char* system_path, const char*, int, mode_t, int*) override {
    const std::string p = system_path;
    if (p.rfind("/sys/class/backlight/", 0) != 0) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.emplace_back(std::this_thread::get_id(), p);
    }
    if (p == kBacklightMax || p == kColorMax) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return false;
  }
  // Returns a copy taken under the lock, so the caller reads it without holding mu_.
  std::vector<std::pair<std::thread::id, std::string>> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::thread::id, std::string>> seen_;
};

// Six threads each open their own two devices and make 40 updates, alternating between the devices
// and cycling through four colours. The module holds its lock across each update's two opens. The
// recorded opens must therefore come in adjacent maximum-then-level pairs from a single thread.
TEST_F(Lights, Stress_ConcurrentOpensAndUpdates_NeverInterleaveAReadComputeWrite) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  // Targets of different lengths, so two writes mixed into one file would
  // leave text that no single call produces.
  const unsigned int colors[] = {0xFFFFFFFF, 0xFF010101, 0xFF323232, 0xFF000000};
  std::set<std::string> valid_bl, valid_co;
  for (unsigned int c : colors) {
    // Repeats the module's luminance weights, and the targets use the maximum of 255 that SetUp
    // writes. White gives 650 and 6502; 0xFF010101 has luminance 1, which gives 2 and 25.
    const int lum = (77 * ((c >> 16) & 0xff) + 150 * ((c >> 8) & 0xff) + 29 * (c & 0xff)) >> 8;
    valid_bl.insert(std::to_string(255 * lum / 100));
    valid_co.insert(std::to_string(255 * lum / 10));
  }
  auto& order = board_.Add<OpenOrder>();
  LogCapture log;  // keeps a few hundred lines off the console
  std::atomic<int> failures{0};
  plovo::testing::RunTogether(kThreads, [&](int t) {
    // Each thread opens its own devices while others already update.
    hw_device_t* a = nullptr;
    hw_device_t* b = nullptr;
    if (hmi_->methods->open(hmi_, "backlight", &a) != 0 ||
        hmi_->methods->open(hmi_, "notifications", &b) != 0) {
      failures++;
      return;
    }
    auto* bl = reinterpret_cast<light_device_t*>(a);
    auto* co = reinterpret_cast<light_device_t*>(b);
    for (int i = 0; i < kRounds; ++i) {
      const light_state_t s = State(colors[(t + i) % 4]);
      light_device_t* d = ((t + i) % 2) ? bl : co;
      if (d->set_light(d, &s) != 0) failures++;
    }
    a->close(a);
    b->close(b);
  });
  ASSERT_EQ(0, failures.load());

  const auto seen = order.Seen();
  // open_lights opens no file, so each update adds exactly two entries: 6 × 40 × 2 = 480.
  ASSERT_EQ(static_cast<size_t>(kThreads * kRounds * 2), seen.size());
  // Stepping by two relies on the pairing. A foreign open inside a pair shifts every later pair,
  // which fails here.
  for (size_t i = 0; i < seen.size(); i += 2) {
    SCOPED_TRACE(i);
    const bool is_bl = seen[i].second == kBacklightMax;
    EXPECT_EQ(is_bl ? kBacklightMax : kColorMax, seen[i].second);
    EXPECT_EQ(is_bl ? kBacklight : kColor, seen[i + 1].second);
    EXPECT_EQ(seen[i].first, seen[i + 1].first) << "another update ran between read and write";
  }
  // No open may fail while the threads contend.
  EXPECT_FALSE(log.Contains("lights", "can not open")) << log.Dump();
  // The final text must equal one whole call's target, since text mixed from two writes is in
  // neither set.
  EXPECT_EQ(1u, valid_bl.count(Read(kBacklight))) << Read(kBacklight);
  EXPECT_EQ(1u, valid_co.count(Read(kColor))) << Read(kColor);
}

}  // namespace
