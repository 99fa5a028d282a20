// The ION functions and the handler's three buffers against the board's ION:
// sizes, mappings, release order, synchronisation and failures.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "fixture.h"
#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/inkscribe.h"
#include "plovo/kernel/ion.h"

namespace {

using android::HandWriteHandler;
using inkscribe_test::Rig;
using plovo::board::JournalEntry;
namespace k = plovo::kernel;

// Members are built in declaration order, so rig_ exists before handler_ is constructed on its
// board. The handler is never started, so buffers exist only when a test allocates them.
class IonTest : public ::testing::Test {
 protected:
  IonTest() : rig_(64, 48), handler_(nullptr, android::Rect(0, 0, 64, 48), nullptr, nullptr) {}

  // Handles named by the FREE requests, in the order the board received them.
  std::vector<int32_t> FreedHandles() {
    std::vector<int32_t> handles;
    for (const JournalEntry& e : rig_.board.journal().Entries("ion", "ION_IOC_FREE")) {
      k::ion_handle_data d;
      // The journal keeps the raw request argument, and the handle is read back from its bytes.
      memcpy(&d, e.data.data(), sizeof(d));
      handles.push_back(d.handle);
    }
    return handles;
  }

  Rig rig_;
  HandWriteHandler handler_;
};

// Only EBADF means closed: any other fcntl failure still counts the descriptor as open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST_F(IonTest, Buffers_SizedFromBounds_MappedShared_FreedInOrder) {
  const SkIRect bounds = SkIRect::MakeWH(1024, 758);
  handler_.allocGray8Buffer(bounds);
  handler_.allocBgBuffer(bounds);
  handler_.allocBlendBuffer(bounds);

  struct Expect {
    const buffer_info_t& b;
    uint32_t len;
  } buffers[] = {{handler_.gray8_buffer, 776192}, {handler_.bg_buffer, 3104768}, {handler_.blend_buffer, 3104768}};
  for (const Expect& e : buffers) {
    SCOPED_TRACE(e.len);
    ASSERT_NE(nullptr, e.b.addr);
    EXPECT_EQ(e.len, e.b.len);
    // The recorded allocation request must carry the mapped length as its first word, with the
    // other three words fixed.
    EXPECT_EQ(e.len, e.b.alloc_data[0]);
    EXPECT_EQ(4096u, e.b.alloc_data[1]);
    EXPECT_EQ(0x14u, e.b.alloc_data[2]);
    EXPECT_EQ(0u, e.b.alloc_data[3]);
    EXPECT_TRUE(IsOpen(e.b.fd));
    // Writing every byte fails the test unless the full length is mapped.
    memset(e.b.addr, 0x5A, e.len);  // the whole length is mapped
    // Shared: what the renderer writes is what the display engine reads
    // through its own mapping of the dma-buf.
    void* engine = mmap(nullptr, e.len, PROT_READ, MAP_SHARED, e.b.fd, 0);
    ASSERT_NE(MAP_FAILED, engine);
    // The last byte, read through a second mapping of the same descriptor, proves the first
    // mapping is shared rather than private.
    EXPECT_EQ(0x5A, static_cast<uint8_t*>(engine)[e.len - 1]);
    munmap(engine, e.len);
  }
  EXPECT_EQ(handler_.gray8_buffer.addr, handler_.getGray8Buffer());
  EXPECT_EQ(handler_.bg_buffer.addr, handler_.getBgBuffer());
  EXPECT_EQ(3u, rig_.ion.Stats().live_buffers);
  // The gray8 buffer starts the display engine's gray8 background.
  EXPECT_EQ(1u, rig_.board.journal().Entries("disp", "DISP_GRAY8_BG_START").size());

  // Captured before the frees, which close these descriptors.
  const int fds[] = {handler_.gray8_buffer.fd, handler_.bg_buffer.fd, handler_.blend_buffer.fd};
  const std::vector<int32_t> handles = {handler_.gray8_buffer.handle, handler_.bg_buffer.handle,
                                        handler_.blend_buffer.handle};
  handler_.freeGray8Buffer();
  handler_.freeBgBuffer();
  handler_.freeBlendBuffer();
  // The frees are called in allocation order, so the board must receive the FREE requests in that
  // same order.
  EXPECT_EQ(handles, FreedHandles());
  for (int fd : fds) EXPECT_FALSE(IsOpen(fd));
  EXPECT_EQ(nullptr, handler_.getGray8Buffer());
  EXPECT_EQ(nullptr, handler_.getBgBuffer());
  EXPECT_EQ(nullptr, handler_.blend_buffer.addr);
  const plovo::board::IonStats s = rig_.ion.Stats();
  EXPECT_EQ(0u, s.live_buffers);
  EXPECT_EQ(0u, s.handles);
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[freeBgBuffer]bg_buffer.fd=")) << rig_.log.Dump();
}

// Freeing a buffer that was never mapped logs fd=-1 and sends no FREE request.
TEST_F(IonTest, GettersAreNullBeforeAllocation_FreeOfUnmappedOnlyLogs) {
  EXPECT_EQ(nullptr, handler_.getGray8Buffer());
  EXPECT_EQ(nullptr, handler_.getBgBuffer());
  handler_.freeBgBuffer();
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[freeBgBuffer]bg_buffer.fd=-1"));
  EXPECT_TRUE(rig_.board.journal().Entries("ion", "ION_IOC_FREE").empty());
}

// Every way an allocation can fail leaves the buffer unmapped, with nothing
// held on the heap, and the handler goes on.
TEST_F(IonTest, FailedAllocationOrExport_LeavesBufferUnmappedAndNothingHeld) {
  struct Case {
    unsigned long request;
    int err;
    const char* line;
  } cases[] = {
      {k::ION_IOC_ALLOC, ENOMEM, "[ion]: ION_IOC_ALLOC err, ret -1"},
      {k::ION_IOC_MAP, EINVAL, "[ion]: ION_IOC_MAP err, ret -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.log.Clear();
    // The board's next request of this kind fails with the given errno. With ALLOC no handle
    // exists yet; with MAP a handle does, and it must be freed, as checked below.
    rig_.ion.FailNext(c.request, c.err);
    handler_.allocBgBuffer(SkIRect::MakeWH(16, 16));
    EXPECT_EQ(nullptr, handler_.getBgBuffer());
    EXPECT_EQ(-1, handler_.bg_buffer.fd);
    EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", c.line)) << rig_.log.Dump();
    EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[allocBgBuffer]: mmap err"));
    const plovo::board::IonStats s = rig_.ion.Stats();
    EXPECT_EQ(0u, s.handles) << "a handle that could not be exported is freed";
    EXPECT_EQ(0u, s.live_buffers);
    // Each case starts again from an unmapped buffer, and freeing an unmapped buffer only logs.
    handler_.freeBgBuffer();
  }
  // An empty bitmap cannot be mapped either.
  handler_.allocGray8Buffer(SkIRect::MakeEmpty());
  EXPECT_EQ(nullptr, handler_.getGray8Buffer());
  EXPECT_TRUE(rig_.board.journal().Entries("disp", "DISP_GRAY8_BG_START").empty())
      << "no background over a buffer that does not exist";
}

TEST_F(IonTest, NoIonDevice_EveryBufferStaysUnmapped) {
  // Closes the module-wide descriptor and leaves ion_fd at -1. ion_init below reopens it so that
  // later calls find a device again.
  ion_deinit();
  EXPECT_EQ(-1, ion_fd);
  handler_.allocGray8Buffer(SkIRect::MakeWH(8, 8));
  EXPECT_EQ(nullptr, handler_.getGray8Buffer());
  buffer_info_t b{-1, nullptr, 0, {0, 0, 0, 0}, 0};
  rig_.log.Clear();
  // Without a device, release returns -1 before any logging.
  EXPECT_EQ(-1, ion_memory_release(&b));
  EXPECT_FALSE(rig_.log.Contains("HandWriteHandler-NATIVE", "[ion]")) << "no log without a device";
  ion_init();
  EXPECT_GE(ion_fd, 0);
}

TEST_F(IonTest, Sync_OnlyForDescriptorsAboveZero_FailureIsMinusErrno) {
  handler_.allocGray8Buffer(SkIRect::MakeWH(8, 8));
  const size_t before = rig_.ion.Stats().syncs;
  // Only descriptors above zero are synced, so 0 and -1 leave the count unchanged.
  syncGray8Buffer(0);
  syncGray8Buffer(-1);
  EXPECT_EQ(before, rig_.ion.Stats().syncs);
  syncGray8Buffer(handler_.gray8_buffer.fd);
  EXPECT_EQ(before + 1, rig_.ion.Stats().syncs);

  // A duplicate closed at once is a number known to be closed now, so the sync ioctl fails with
  // EBADF and ion_sync_fd returns its negation.
  const int closed = dup(handler_.gray8_buffer.fd);
  close(closed);
  EXPECT_EQ(-EBADF, ion_sync_fd(ion_fd, closed));
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "ioctl c0084907 failed with code -1: Bad file descriptor"))
      << rig_.log.Dump();
  handler_.freeGray8Buffer();
}

TEST_F(IonTest, SetY8Buffer_EnablesLayerZeroAndSyncs) {
  handler_.allocGray8Buffer(SkIRect::MakeWH(8, 8));
  const size_t before = rig_.ion.Stats().syncs;
  // Stores the descriptor in layer 0, enables that layer, and syncs the buffer exactly once.
  EXPECT_EQ(0, handler_.setY8Buffer(handler_.gray8_buffer.fd));
  EXPECT_EQ(handler_.gray8_buffer.fd, handler_.layer_configs[0].y8_fd);
  EXPECT_EQ(1, handler_.layer_configs[0].enable);
  EXPECT_EQ(before + 1, rig_.ion.Stats().syncs);
  handler_.freeGray8Buffer();
}

TEST_F(IonTest, Dump_SendsCustomNine) {
  // A single CUSTOM request with command 9. Success logs nothing; the failure forced below logs
  // the error line.
  ion_dump();
  auto sent = rig_.board.journal().Entries("ion", "ION_IOC_CUSTOM");
  ASSERT_EQ(1u, sent.size());
  k::ion_custom_data d;
  memcpy(&d, sent[0].data.data(), sizeof(d));
  EXPECT_EQ(9u, d.cmd);
  EXPECT_FALSE(rig_.log.Contains("HandWriteHandler-NATIVE", "ION_IOC_CUSTOM err"));
  rig_.ion.FailNext(k::ION_IOC_CUSTOM, EINVAL);
  ion_dump();
  EXPECT_TRUE(rig_.log.Contains("HandWriteHandler-NATIVE", "[ion]: ION_IOC_CUSTOM err, ret -1"));
}

}  // namespace

namespace {

// Two handlers share the one ION descriptor: the first one deleted does not
// pull it from under the second, and the last one closes it.
TEST(IonShared, TwoHandlers_ShareOneDescriptor_LastClosesIt) {
  Rig rig(32, 32);
  // Counted before either handler exists, so the final comparison shows the shared descriptor was
  // closed.
  const size_t fds = Rig::OpenDescriptors();
  auto first = std::make_unique<HandWriteHandler>(nullptr, android::Rect(0, 0, 32, 32), nullptr, nullptr);
  const int shared = ion_fd;
  auto second = std::make_unique<HandWriteHandler>(nullptr, android::Rect(0, 0, 32, 32), nullptr, nullptr);
  EXPECT_EQ(shared, ion_fd);
  // Two constructions reach the board with only one open.
  EXPECT_EQ(1u, rig.board.journal().Entries("ion", "open").size());
  first.reset();
  // The first handler's deletion left the shared descriptor usable for the second.
  second->allocBgBuffer(SkIRect::MakeWH(8, 8));
  EXPECT_NE(nullptr, second->getBgBuffer());
  second->freeBgBuffer();
  second.reset();
  // Deleting the last handler closes the descriptor and sets ion_fd back to -1.
  EXPECT_EQ(-1, ion_fd);
  EXPECT_EQ(fds, Rig::OpenDescriptors());
}

}  // namespace
