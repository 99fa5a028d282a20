// Device controls as the Java power classes use them, and the two hardware
// modules as Android's loader and services use them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hardware/hardware.h"
#include "hardware/lights.h"
#include "hardware/memtrack.h"
#include "jvm.h"
#include "plovo/board/ion.h"
#include "plovo/board/qor_io.h"
#include "plovo/kernel/ion.h"
#include "sim.h"

namespace sim {
namespace {

// Attribute paths the Java power natives are checked against. The scenario seeds and reads them
// through the board model, not the host file system.
constexpr char kGovernor[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
constexpr char kStateExtended[] = "/sys/power/state-extended";
constexpr char kStateIdle[] = "/sys/power/state-idle";
constexpr char kScanFreq[] = "/sys/devices/virtual/input/input1/scanningFreq";
constexpr char kHomePad[] = "/sys/class/i2c-dev/i2c-2/device/2-0043/homepad_enable";

// Attributes of the lights driver: the two limits seeded before the modules run, and the files
// checked after each set_light.
constexpr char kBacklightMax[] = "/sys/class/backlight/lm3630a_led/max_brightness";
constexpr char kBacklight[] = "/sys/class/backlight/lm3630a_led/brightness";
constexpr char kColorMax[] = "/sys/class/backlight/lm3630a_led/max_color";
constexpr char kColor[] = "/sys/class/backlight/lm3630a_led/color";
constexpr char kPowerLed[] = "/sys/devices/platform/soc/soc@03000000:gpio-leds/leds/on_led/brightness";

// Returns a marker instead of an empty string, so the report can tell an unreadable file from an
// empty one.
std::string Read(Context& ctx, const char* path) {
  std::string s;
  if (!ctx.board->ReadFile(path, &s)) return "(unreadable)";
  return s;
}

// Wraps the text in backticks and quotes so empty or whitespace content stays visible in the
// markdown table; an empty value shows as `""`.
std::string Quoted(const std::string& s) { return "`\"" + s + "\"`"; }

}  // namespace

void RunControlsScenario(Context& ctx, ScenarioResult& r) {
  Jvm& jvm = *ctx.jvm;
  JNIEnv* env = jvm.env();
  // The attributes the kernel drivers publish, empty until written.
  for (const char* p : {kGovernor, kStateExtended, kStateIdle, kScanFreq, kHomePad}) ctx.board->WriteFile(p, "");
  // The key and touch status the device model will answer. The two getter rows below expect
  // exactly 3 and 1.
  ctx.qor_io->SetKeyStatus(3);
  ctx.qor_io->SetTouchStatus(1);

  std::string e_pm, e_ps, e_pr;
  jclass pm = jvm.Class("qor/power/PowerManagerEx", &e_pm);
  jclass ps = jvm.Class("qor/pstate/PowerState", &e_ps);
  jclass pr = jvm.Class("qor/power/PowerReading", &e_pr);
  // All three lookup errors are joined into one detail, so a failure names every class that did
  // not resolve.
  if (!r.Expect("PowerManagerEx, PowerState and PowerReading bound in the VM", pm && ps && pr,
                e_pm + (e_pm.empty() ? "" : "; ") + e_ps + (e_ps.empty() ? "" : "; ") + e_pr)) {
    return;
  }
  struct Call {
    const char* label;
    jclass cls;
    const char* method;
    bool has_arg;
    jint arg;
    const char* file;   // attribute it writes, or null
    jint want;          // expected return value
    const char* want_file;
  };
  // Order matters: the last row turns the CPU boost off and expects "interactive" in the governor,
  // replacing the "performance" left by the first row.
  const Call calls[] = {
      {"PowerState.nativeSetCpuBoostEx(1)", ps, "nativeSetCpuBoostEx", true, 1, kGovernor, 0, "performance"},
      {"PowerManagerEx.nativeSetPowerStateEx(1)", pm, "nativeSetPowerStateEx", true, 1, kStateExtended, 0, "1"},
      {"PowerReading.nativeSetPowerStateIdle(1)", pr, "nativeSetPowerStateIdle", true, 1, kStateIdle, 0, "1"},
      {"PowerManagerEx.nativeSetTouchSampleRate(120)", pm, "nativeSetTouchSampleRate", true, 120, kScanFreq, 0,
       "120"},
      {"PowerManagerEx.nativesetHomeKeyState(1)", pm, "nativesetHomeKeyState", true, 1, kHomePad, 0, "1"},
      {"PowerManagerEx.nativeGetKeyStatus()", pm, "nativeGetKeyStatus", false, 0, nullptr, 3, nullptr},
      {"PowerManagerEx.nativeGetTouchStatus()", pm, "nativeGetTouchStatus", false, 0, nullptr, 1, nullptr},
      {"PowerState.nativeSetCpuBoostEx(0)", ps, "nativeSetCpuBoostEx", true, 0, kGovernor, 0, "interactive"},
  };
  r.lines.push_back("| call | returned | attribute | bytes it holds afterwards |");
  r.lines.push_back("|---|---|---|---|");
  for (const Call& c : calls) {
    std::string err;
    // A method that does not resolve does not stop the loop. Its error becomes the operation's
    // detail, and its row still appears with -1.
    jmethodID m = jvm.StaticMethod(c.cls, c.method, c.has_arg ? "(I)I" : "()I", &err);
    jint rc = -1;
    const bool ran = r.Time(c.label, [&](std::string* d) {
      if (m == nullptr) {
        *d = err;
        return false;
      }
      rc = c.has_arg ? env->CallStaticIntMethod(c.cls, m, c.arg) : env->CallStaticIntMethod(c.cls, m);
      if (jvm.TakeException(d)) return false;
      *d = Format("returned %d", rc);
      return true;
    });
    // Read only after the call has run. Rows without a file skip the read and are judged on the
    // return value alone.
    const std::string content = c.file != nullptr ? Read(ctx, c.file) : "";
    const bool ok = ran && rc == c.want && (c.want_file == nullptr || content == c.want_file);
    r.Expect(Format("%s answered %d%s", c.label, c.want,
                    c.want_file != nullptr ? (std::string(" and wrote \"") + c.want_file + "\"").c_str() : ""),
             ok, Format("returned %d%s", rc, c.file != nullptr ? (", file holds \"" + content + "\"").c_str() : ""));
    // Getter rows show the device in place of a file, since their values come through an ioctl and
    // not through an attribute.
    r.lines.push_back(Format("| `%s` | %d | %s | %s |", c.label, rc, c.file != nullptr ? c.file : "/dev/qor_io",
                             c.file != nullptr ? Quoted(content).c_str() : "(ioctl)"));
  }
}

// Loads the lights and memtrack modules from lib_dir as Android's loader would. It checks the
// exact bytes each light writes and the KiB that memtrack reports for ION buffers this process
// allocates.
void RunModulesScenario(Context& ctx, ScenarioResult& r) {
  // What the lights driver publishes.
  ctx.board->WriteFile(kBacklightMax, "255\n");
  ctx.board->WriteFile(kColorMax, "10\n");  // warmth steps
  ctx.board->WriteFile(kBacklight, "0");
  ctx.board->WriteFile(kColor, "0");
  ctx.board->WriteFile(kPowerLed, "0");

  // Android's loader: the module file by name, its HMI record, open by id.
  const std::string lights_path = ctx.options.lib_dir + "/lights.plovo.so";
  void* lights = nullptr;
  hw_module_t* hmi = nullptr;
  if (!r.Time("dlopen lights.plovo.so and find HMI", [&](std::string* d) {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with a
        // dlerror text rather than later at a call.
        lights = dlopen(lights_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lights != nullptr) hmi = static_cast<hw_module_t*>(dlsym(lights, HAL_MODULE_INFO_SYM_AS_STR));
        if (hmi == nullptr) {
          const char* err = dlerror();
          *d = err != nullptr ? err : "no HMI";
          return false;
        }
        *d = Format("%s by %s", hmi->name, hmi->author);
        // The load counts only if the record carries the hardware module tag and a methods table;
        // the detail names the module either way.
        return hmi->tag == HARDWARE_MODULE_TAG && hmi->methods != nullptr;
      })) {
    return;
  }
  // Returns null when the module refuses the id. Otherwise the device header is the first member
  // of light_device_t, which is what the cast relies on.
  auto open_light = [&](const char* id) -> light_device_t* {
    hw_device_t* dev = nullptr;
    if (hmi->methods->open(hmi, id, &dev) != 0) return nullptr;
    return reinterpret_cast<light_device_t*>(dev);
  };
  light_device_t* backlight = open_light(LIGHT_ID_BACKLIGHT);
  // The notifications id is the one whose writes land in the warmth file, and the battery id
  // drives the power LED, as the set calls below check.
  light_device_t* colour = open_light(LIGHT_ID_NOTIFICATIONS);
  light_device_t* battery = open_light(LIGHT_ID_BATTERY);
  if (!r.Expect("backlight, colour and battery lights open", backlight && colour && battery)) return;

  r.lines.push_back("| light | colour word | file | bytes written |");
  r.lines.push_back("|---|---|---|---|");
  auto set = [&](const char* name, light_device_t* dev, unsigned int color, const char* file,
                 const char* want) {
    // Zero-initialised so that only the colour word is set and every other field of the state is
    // zero.
    light_state_t s{};
    s.color = color;
    int rc = -1;
    r.Time(Format("%s set_light(0x%08X)", name, color), [&](std::string* d) {
      rc = dev->set_light(dev, &s);
      *d = Format("returned %d", rc);
      return rc == 0;
    });
    // Compared byte for byte, so "0\n" would not match "0".
    const std::string got = Read(ctx, file);
    r.Expect(Format("%s 0x%08X wrote \"%s\"", name, color, want), got == want, "file holds \"" + got + "\"");
    r.lines.push_back(Format("| %s | 0x%08X | %s | %s |", name, color, file, Quoted(got).c_str()));
  };
  // Backlight levels as the settings slider sends them: grey colour words.
  set("backlight", backlight, 0xFF000000, kBacklight, "0");
  set("backlight", backlight, 0xFF404040, kBacklight, "163");
  set("backlight", backlight, 0xFF808080, kBacklight, "326");
  set("backlight", backlight, 0xFFFFFFFF, kBacklight, "650");
  // Warmth of the front light.
  set("colour", colour, 0xFF070707, kColor, "7");
  // The module looks at the colour word's lowest bit only.
  set("power LED", battery, 0xFFFFFFFF, kPowerLed, "1");
  set("power LED", battery, 0xFF000000, kPowerLed, "0");
  // Each device is closed through its common header, after all its set calls are done.
  for (light_device_t* d : {backlight, colour, battery}) d->common.close(&d->common);

  // Memory tracker: the ION heap holds two graphics buffers of a client.
  const std::string mt_path = ctx.options.lib_dir + "/memtrack.plovo.so";
  void* mt = dlopen(mt_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* mhmi = mt != nullptr ? static_cast<memtrack_module_t*>(dlsym(mt, HAL_MODULE_INFO_SYM_AS_STR)) : nullptr;
  if (!r.Expect("memtrack.plovo.so loads and has HMI", mhmi != nullptr)) return;
  int ion = -1;
  // One byte per pixel, as a Y8 layer needs; a 1000 x 1000 panel gives 1,000,000 bytes.
  const uint64_t panel_bytes = static_cast<uint64_t>(ctx.board->profile().xres) * ctx.board->profile().yres;
  r.Time("allocate two ION buffers (panel-sized Y8 layer and 1 MiB)", [&](std::string* d) {
    ion = plovo::DevOpen(plovo::kernel::kIonPath, O_RDWR | O_CLOEXEC);
    if (ion < 0) {
      *d = "cannot open /dev/ion";
      return false;
    }
    // Two allocations: the panel-sized layer and 1 << 20 = 1,048,576 bytes. The first refusal
    // stops the step.
    for (uint64_t len : {panel_bytes, uint64_t{1} << 20}) {
      plovo::kernel::ion_allocation_data a{};
      a.len = static_cast<decltype(a.len)>(len);
      a.align = 4096;
      a.heap_id_mask = 0x10;
      if (plovo::DevIoctl(ion, plovo::kernel::ION_IOC_ALLOC, &a) != 0) {
        *d = "ION_IOC_ALLOC refused";
        return false;
      }
    }
    return true;
  });
  // The heap's statistics after both allocations. These are the reference that memtrack's answer
  // must match.
  const auto stats = ctx.ion->Stats();
  size_t n = 0;
  memtrack_record rec{};
  int rc = -1;
  r.Time("memtrack getMemory(GRAPHICS)", [&](std::string* d) {
    // init must succeed first. A call with a null record array then asks only for the record
    // count, and exactly one graphics record is required before the real query.
    if (mhmi->init(mhmi) != 0) return false;
    rc = mhmi->getMemory(mhmi, getpid(), MEMTRACK_TYPE_GRAPHICS, nullptr, &n);  // how many records
    if (rc != 0 || n != 1) return false;
    rc = mhmi->getMemory(mhmi, getpid(), MEMTRACK_TYPE_GRAPHICS, &rec, &n);
    *d = Format("returned %d, %zu record of %zu KiB, flags 0x%x", rc, n, rec.size_in_bytes, rec.flags);
    return rc == 0;
  });
  // The right shift by 10 turns bytes into KiB, rounding down; 2,097,152 live bytes must be
  // reported as 2048 KiB.
  r.Expect("memtrack reports the heap's live bytes in KiB", rc == 0 && rec.size_in_bytes == (stats.live_bytes >> 10),
           Format("%zu KiB reported, heap holds %llu bytes in %zu buffers", rec.size_in_bytes,
                  static_cast<unsigned long long>(stats.live_bytes), stats.live_buffers));
  r.lines.push_back("");
  r.lines.push_back(Format("- memtrack: %zu KiB of graphics memory (ION heap: %zu buffers, %llu bytes)",
                           rec.size_in_bytes, stats.live_buffers, static_cast<unsigned long long>(stats.live_bytes)));
  // The descriptor is kept open until after the query so the buffers still count as live while
  // memtrack reads the heap.
  if (ion >= 0) close(ion);  // the client goes, and its buffers with it
}

}  // namespace sim
