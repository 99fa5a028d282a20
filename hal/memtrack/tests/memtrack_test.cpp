// memtrack.plovo as the hardware-module loader and the memory-tracker service
// see it: dlopen()ed by file name, driven through HMI and the record its open
// returns, against the ION heap's debug file on a virtual board.
#include <android/log.h>
#include <dlfcn.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/memtrack.h"
#include "plovo/board/board.h"
#include "plovo/testing/alloc_fail.h"
#include "plovo/testing/log_capture.h"

namespace {

using plovo::board::Board;
using plovo::board::Profile;
using plovo::testing::LogCapture;

// The same path the module reads; each test writes its heap dump here through the virtual board
// before calling getMemory, and the module reopens the file on every call.
constexpr char kIonCma[] = "/sys/kernel/debug/ion/heaps/cma";
// The template's flags; the module's static_assert ties its three flag bits to this value, and
// every successful answer copies it into the record.
constexpr unsigned int kFlags = 0x124;

// The records open hands out live for the process (nothing frees them); kept
// here so the leak checker sees them reachable.
hw_device_t* g_opened[64];
// Counts the filled slots of g_opened; once it reaches 64, further records are still returned but
// no longer kept.
size_t g_num_opened = 0;

// What Module() pulls out of the loaded object; any field stays null when dlopen or its dlsym
// fails.
struct Loaded {
  void* dso = nullptr;
  memtrack_module_t* hmi = nullptr;
  const memtrack_record* templates = nullptr;
  int (*impl)(pid_t, int, memtrack_record*, size_t*) = nullptr;
};

// Loads the module once per process through a function-local static, so every test shares one
// handle; a failed dlopen yields all nulls, which SetUp turns into a failed assertion.
const Loaded& Module() {
  static const Loaded loaded = [] {
    Loaded l;
    l.dso = dlopen(MEMTRACK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (l.dso == nullptr) return l;
    // Found under the loader's well-known symbol name, which the module defines as HMI.
    l.hmi = static_cast<memtrack_module_t*>(dlsym(l.dso, HAL_MODULE_INFO_SYM_AS_STR));
    // The helpers are declared extern "C", so their plain names resolve.
    l.templates = static_cast<const memtrack_record*>(dlsym(l.dso, "record_templates"));
    l.impl = reinterpret_cast<int (*)(pid_t, int, memtrack_record*, size_t*)>(
        dlsym(l.dso, "memtrack_get_memory_impl"));
    return l;
  }();
  return loaded;
}

// What the ION driver writes for its CMA heap: per-client lines, then the
// orphaned allocations and the totals.
const char kHeapDump[] =
    "          client              pid             size\n"
    "----------------------------------------------------\n"
    "  surfaceflinger              192          8294400\n"
    "    system_server             601          3145728\n"
    "----------------------------------------------------\n"
    "orphaned allocations (info is from last known client):\n"
    "----------------------------------------------------\n"
    "  total orphaned                0\n"
    "          total         104857600\n"
    "   deferred free                0\n"
    "----------------------------------------------------\n";

class Memtrack : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlerror() reports whatever dlopen or dlsym left behind, explaining a null record.
    ASSERT_NE(nullptr, Module().hmi) << dlerror();
    hmi_ = Module().hmi;
  }

  // Opens with the module's own id and keeps the record in g_opened; a failed open leaves dev
  // null, which is returned so callers can assert on it.
  const memtrack_module_t* OpenRecord() {
    hw_device_t* dev = nullptr;
    EXPECT_EQ(0, hmi_->common.methods->open(&hmi_->common, "memtrack", &dev));
    if (dev != nullptr && g_num_opened < sizeof(g_opened) / sizeof(g_opened[0])) {
      g_opened[g_num_opened++] = dev;
    }
    return reinterpret_cast<const memtrack_module_t*>(dev);
  }

  // gtest builds the fixture anew for each test, so each test gets its own Board.
  Board board_{Profile::Small(8, 8)};
  memtrack_module_t* hmi_ = nullptr;
};

TEST_F(Memtrack, Loader_FindsTheModuleRecordAndTheTwoExportedHelpers) {
  const hw_module_t& c = hmi_->common;
  EXPECT_EQ(0x48574D54u, c.tag);
  EXPECT_EQ(0x0001, c.module_api_version);
  EXPECT_EQ(0x0100, c.hal_api_version);
  EXPECT_STREQ("memtrack", c.id);
  EXPECT_NE(nullptr, c.name);
  EXPECT_NE(nullptr, c.author);
  ASSERT_NE(nullptr, c.methods);
  EXPECT_NE(nullptr, c.methods->open);
  EXPECT_EQ(nullptr, c.dso);
  // The module's {} initializer leaves every reserved word zero.
  for (auto w : c.reserved) EXPECT_EQ(0u, w);
  EXPECT_NE(nullptr, hmi_->init);
  EXPECT_NE(nullptr, hmi_->getMemory);

  ASSERT_NE(nullptr, Module().templates);
  EXPECT_EQ(0u, Module().templates[0].size_in_bytes);
  EXPECT_EQ(kFlags, Module().templates[0].flags);
  EXPECT_NE(nullptr, Module().impl);
  // These live in an anonymous namespace inside the module, so dlsym must not find them.
  for (const char* hidden : {"memtrack_open", "memtrack_init", "memtrack_get_memory"}) {
    SCOPED_TRACE(hidden);
    EXPECT_EQ(nullptr, dlsym(Module().dso, hidden));
  }
}

TEST_F(Memtrack, Open_ReturnsAModuleShapedRecordAndLogsEnterAndExit) {
  LogCapture log;
  const memtrack_module_t* m = OpenRecord();
  ASSERT_NE(nullptr, m);
  // open sets only the device tag and version 1.0; the rest of the header stays zero from the
  // value-initializing nothrow new.
  EXPECT_EQ(0x48574454u, m->common.tag);
  EXPECT_EQ(0x0100, m->common.module_api_version);
  EXPECT_EQ(0, m->common.hal_api_version);
  EXPECT_EQ(nullptr, m->common.id);
  EXPECT_EQ(nullptr, m->common.name);
  EXPECT_EQ(nullptr, m->common.author);
  EXPECT_EQ(nullptr, m->common.methods);
  EXPECT_EQ(nullptr, m->common.dso);
  for (auto w : m->common.reserved) EXPECT_EQ(0u, w);
  // Read as a device header, it has no close.
  EXPECT_EQ(nullptr, reinterpret_cast<const hw_device_t*>(m)->close);
  // Both records point at the same functions, so either answers alike.
  EXPECT_EQ(hmi_->init, m->init);
  EXPECT_EQ(hmi_->getMemory, m->getMemory);

  const auto lines = log.Lines();
  // Exactly two lines, enter then exit, both at debug priority.
  ASSERT_EQ(2u, lines.size()) << log.Dump();
  EXPECT_EQ(ANDROID_LOG_DEBUG, lines[0].priority);
  EXPECT_EQ("memtrack_open: memtrack enter; name=memtrack", lines[0].text);
  EXPECT_EQ(ANDROID_LOG_DEBUG, lines[1].priority);
  EXPECT_EQ("memtrack_open: exit 0", lines[1].text);
}

TEST_F(Memtrack, Open_OtherNamesAndAFailedAllocation_AreRefusedWithoutARecord) {
  struct Row {
    const char* name;
    bool fail_allocation;
    int result;
  };
  // A different case, a trailing space or another module's id fails strcmp; only the last row
  // reaches the allocation, which is forced to fail, giving -12.
  const Row rows[] = {
      {"", false, -22},         {"Memtrack", false, -22}, {"lights", false, -22},
      {"memtrack ", false, -22}, {"memtrack", true, -12},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("'") + r.name + "'");
    // A non-null sentinel shows that open leaves *device untouched on every failure path.
    hw_device_t* const sentinel = reinterpret_cast<hw_device_t*>(0x1);
    hw_device_t* dev = sentinel;
    LogCapture log;
    plovo::testing::FailNextNothrowNew(r.fail_allocation);
    EXPECT_EQ(r.result, hmi_->common.methods->open(&hmi_->common, r.name, &dev));
    // A failure still pending means the module allocated some other way, so the -12 row would not
    // have exercised the nothrow path.
    EXPECT_FALSE(plovo::testing::NothrowNewFailurePending()) << "the module did not allocate through nothrow new";
    // Clears the injection so later allocations in the binary succeed.
    plovo::testing::FailNextNothrowNew(false);
    EXPECT_EQ(sentinel, dev);
    EXPECT_TRUE(log.Contains("", std::string("memtrack_open: memtrack enter; name=") + r.name));
    EXPECT_TRUE(log.Contains("", "memtrack_open: exit " + std::to_string(r.result))) << log.Dump();
  }
  hw_device_t* dev = nullptr;
  // A null name or a null device pointer is refused before any allocation, and dev stays null.
  EXPECT_EQ(-22, hmi_->common.methods->open(&hmi_->common, nullptr, &dev));
  EXPECT_EQ(-22, hmi_->common.methods->open(&hmi_->common, "memtrack", nullptr));
  EXPECT_EQ(nullptr, dev);
}

TEST_F(Memtrack, InitAndGetMemory_RefuseANullModule) {
  const memtrack_module_t* m = OpenRecord();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0, m->init(m));
  EXPECT_EQ(0, hmi_->init(hmi_));
  EXPECT_EQ(-1, m->init(nullptr));
  memtrack_record rec{7, 7};
  size_t n = 1;
  // The null-module check comes before the type check and the file read, so n and rec stay
  // untouched.
  EXPECT_EQ(-1, m->getMemory(nullptr, 1, MEMTRACK_TYPE_GL, &rec, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(7u, rec.size_in_bytes);
}

TEST_F(Memtrack, GetMemory_ServesGlAndGraphicsAloneWithTheSameRecordForEveryProcess) {
  ASSERT_TRUE(board_.WriteFile(kIonCma, kHeapDump));
  const memtrack_module_t* m = OpenRecord();
  ASSERT_NE(nullptr, m);
  for (const memtrack_module_t* mod : {m, static_cast<const memtrack_module_t*>(hmi_)}) {
    // Any type other than GL (1) or graphics (2) gets -22 before the helper runs, so neither the
    // count nor the record changes.
    for (int type : {-1, 0, 3, 4,
                     5, 1000}) {
      SCOPED_TRACE(type);
      memtrack_record rec{7, 7};
      size_t n = 5;
      EXPECT_EQ(-22, mod->getMemory(mod, 1234, type, &rec, &n));
      EXPECT_EQ(5u, n);
      EXPECT_EQ(7u, rec.size_in_bytes);
      EXPECT_EQ(7u, rec.flags);
    }
    for (int type : {1, 2}) {  // GL, graphics
      // The pid is ignored, so 0 and negative values get the same answer.
      for (pid_t pid : {0, 1, 1234, -1}) {
        SCOPED_TRACE(std::to_string(type) + " pid " + std::to_string(pid));
        memtrack_record rec{7, 7};
        size_t n = 1;
        EXPECT_EQ(0, mod->getMemory(mod, pid, type, &rec, &n));
        EXPECT_EQ(1u, n);
        // The dump's total line, 104857600 bytes, shifted right by 10 gives 102400 KiB.
        EXPECT_EQ(102400u, rec.size_in_bytes);
        EXPECT_EQ(kFlags, rec.flags);
      }
    }
  }
}

TEST_F(Memtrack, GetMemory_TakesTheFirstNumericTotalLineInKibibytes) {
  struct Row {
    const char* name;
    std::string content;
    size_t kib;
  };
  // A lone "total" matches only one field; in "total orphaned 5" the second field is not a number;
  // "  total 2048" matches and gives 2048>>10 = 2. %16s cuts the long word at 16 characters, so it
  // cannot equal "total". fgets splits the 3000 x's into pieces holding no number, and then
  // 5120>>10 = 5.
  const Row rows[] = {
      {"heap dump", kHeapDump, 102400},
      {"no total line", "          client              pid             size\n", 0},
      {"empty file", "", 0},
      {"total without a number", "total\ntotal orphaned 5\n  total 2048\n", 2},
      {"first total wins", "total 4096\ntotal 8192\n", 4},
      {"rounded down", "total 2047\n", 1},
      {"below one KiB", "total 1023\n", 0},
      {"no final line break", "total 3072", 3},
      {"other word first", "subtotal 4096\nTotal 4096\n", 0},
      {"word longer than the field", "totaltotaltotaltotal 4096\n", 0},
      {"after a long line", std::string(3000, 'x') + "\ntotal 5120\n", 5},
  };
  // One opened record serves every row; each row rewrites the file before its call.
  const memtrack_module_t* m = OpenRecord();
  ASSERT_NE(nullptr, m);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(board_.WriteFile(kIonCma, r.content));
    memtrack_record rec{7, 7};
    size_t n = 1;
    EXPECT_EQ(0, m->getMemory(m, 42, MEMTRACK_TYPE_GRAPHICS, &rec, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(r.kib, rec.size_in_bytes);
    EXPECT_EQ(kFlags, rec.flags);
  }
}

TEST_F(Memtrack, GetMemoryImpl_CapacityDecidesWhatIsWrittenAndTheCountIsAlwaysOne) {
  struct Row {
    const char* name;
    bool file;
    size_t capacity;
    int result;
    bool first_written;
  };
  // Capacity 0 returns before the open, so even a missing file gives 0; with room, a missing file
  // gives -2, the negated ENOENT.
  const Row rows[] = {
      // Only the count is asked: the file is not even opened.
      {"capacity 0, no file", false, 0, 0, false},
      {"capacity 0, file", true, 0, 0, false},
      {"capacity 1", true, 1, 0, true},
      {"capacity 5", true, 5, 0, true},
      {"no file", false, 5, -2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.file) {
      ASSERT_TRUE(board_.WriteFile(kIonCma, "total 1048576\n"));
    } else {
      board_.Remove(kIonCma);
    }
    // One more slot than the largest capacity, all set to 7, so any write past recs[0] shows up.
    memtrack_record recs[6];
    for (auto& rec : recs) rec = memtrack_record{7, 7};
    size_t n = r.capacity;
    EXPECT_EQ(r.result, Module().impl(1, MEMTRACK_TYPE_GL, recs, &n));
    EXPECT_EQ(1u, n);
    // 1048576 bytes >> 10 = 1024 KiB.
    EXPECT_EQ(r.first_written ? 1024u : 7u, recs[0].size_in_bytes);
    EXPECT_EQ(r.first_written ? kFlags : 7u, recs[0].flags);
    for (size_t i = 1; i < 6; ++i) {
      EXPECT_EQ(7u, recs[i].size_in_bytes) << i;
      EXPECT_EQ(7u, recs[i].flags) << i;
    }
  }
  size_t n = 1;
  // Null records with room give -22, and a null count gives -22 before anything else is checked.
  EXPECT_EQ(-22, Module().impl(1, MEMTRACK_TYPE_GL, nullptr, &n));
  EXPECT_EQ(-22, Module().impl(1, MEMTRACK_TYPE_GL, nullptr, nullptr));
}

}  // namespace
