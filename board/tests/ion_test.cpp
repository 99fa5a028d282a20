/*
 * Tests the ION allocator model through the board's device-call wrappers, checking each request's
 * result and errno, the board's journal, the model's Stats and the CMA heap debug file. Alloc, Map
 * and Free each wrap one ioctl on an open ION descriptor. A typical path allocates a handle,
 * exports it as a dma-buf descriptor with Map, maps that descriptor and then releases everything
 * in turn. The accounting test shows the buffer staying live while a handle, an exported
 * descriptor or a mapping still holds it.
 */
#include "plovo/board/ion.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace plovo::kernel;
using plovo::DevIoctl;
using plovo::DevOpen;
using plovo::board::Board;
using plovo::board::Ion;
using plovo::board::IonOptions;
using plovo::board::Profile;

// The heap total the way the memory tracker reads it: the first line whose
// two words parse and whose first word is "total".
long long DebugTotal(Board& board) {
  std::string text;
  // -1 means the debug file could not be read and -2 that no line matched, so a failing check
  // shows which; neither can be a parsed total.
  if (!board.ReadFile(kIonCmaHeapDebugPath, &text)) return -1;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // word has room for the 16 characters %16s may store plus the terminator. A line "total 12288"
    // yields 12288, while a line whose second word is not a number makes sscanf return less than 2
    // and is skipped.
    char word[17];
    size_t value;
    if (sscanf(line.c_str(), "%16s %16zu", word, &value) == 2 && strcmp(word, "total") == 0) {
      return static_cast<long long>(value);
    }
  }
  return -2;
}

// The fields are length, alignment 4096, heap mask, flags and handle. *handle is written even when
// the ioctl fails, so the caller then sees 0 unless the model wrote the field.
int Alloc(int ion, uint32_t len, ion_user_handle_t* handle, uint32_t mask = 0x14) {
  ion_allocation_data d = {len, 4096, mask, 0, 0};
  int r = DevIoctl(ion, ION_IOC_ALLOC, &d);
  *handle = d.handle;
  return r;
}

// Returns the exported dma-buf descriptor, or -1 with errno left as the ioctl set it.
int Map(int ion, ion_user_handle_t handle) {
  ion_fd_data d = {handle, -1};
  return DevIoctl(ion, ION_IOC_MAP, &d) == 0 ? d.fd : -1;
}

int Free(int ion, ion_user_handle_t handle) {
  ion_handle_data d = {handle};
  return DevIoctl(ion, ION_IOC_FREE, &d);
}

TEST(Ion, MappedBuffer_IsSharedBetweenTwoMappings) {
  Board board(Profile::Small(8, 8));
  board.Add<Ion>();
  int ion = DevOpen(kIonPath, O_RDWR | O_CLOEXEC);
  ASSERT_GE(ion, 0);
  ion_user_handle_t h = 0;
  ASSERT_EQ(0, Alloc(ion, 5000, &h));
  // The first handle a client gets is 1, not 0.
  EXPECT_EQ(1, h);
  int a = Map(ion, h);
  int b = Map(ion, h);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_NE(0, fcntl(a, F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(0, fstat(a, &st));
  // 5000 bytes round up to two 4096-byte pages.
  EXPECT_EQ(8192, st.st_size) << "the allocation in whole pages";
  // dma_buf_mmap_internal: pages past the buffer's are refused, whether by
  // length or by offset; the last byte of the last page maps.
  const struct {
    size_t len;
    off_t offset;
  } beyond[] = {{8193, 0}, {12288, 0}, {4096, 8192}, {8192, 4096}};
  for (const auto& row : beyond) {
    SCOPED_TRACE(row.len);
    errno = 0;
    // {8192, 4096} asks for pages 1 and 2 of a two-page buffer, ending at 12288, past its 8192
    // bytes.
    EXPECT_EQ(MAP_FAILED, plovo::DevMmap(nullptr, row.len, PROT_READ, MAP_SHARED, a, row.offset));
    EXPECT_EQ(EINVAL, errno);
  }
  auto* pa = static_cast<uint8_t*>(plovo::DevMmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, a, 0));
  auto* pb = static_cast<uint8_t*>(plovo::DevMmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, b, 4096));
  ASSERT_NE(MAP_FAILED, pa);
  ASSERT_NE(MAP_FAILED, pb);
  // Byte 4096 of a is byte 0 of b's mapping at offset 4096, and byte 8191 is b's byte 4095, so
  // writes through one show through the other.
  pa[4096] = 0x5a;
  pa[8191] = 0xa5;
  EXPECT_EQ(0x5a, pb[0]);
  EXPECT_EQ(0xa5, pb[4095]);
  // The sync request takes the dma-buf descriptor in the fd field; the handle field is not needed.
  ion_fd_data sync = {0, a};
  EXPECT_EQ(0, DevIoctl(ion, ION_IOC_SYNC, &sync));

  auto allocs = board.journal().Entries("ion", "ION_IOC_ALLOC");
  ASSERT_EQ(1u, allocs.size());
  ion_allocation_data seen;
  // The journal keeps the argument's raw bytes, so the size must match before memcpy reads them
  // back.
  ASSERT_EQ(sizeof(seen), allocs[0].data.size());
  memcpy(&seen, allocs[0].data.data(), sizeof(seen));
  EXPECT_EQ(5000u, seen.len);
  EXPECT_EQ(0x14u, seen.heap_id_mask);
  EXPECT_EQ(1u, board.journal().Entries("ion", "ION_IOC_SYNC").size());
  munmap(pa, 8192);
  munmap(pb, 4096);
  close(a);
  close(b);
  EXPECT_EQ(0, Free(ion, h));
  close(ion);
}

TEST(Ion, Accounting_FollowsHandlesDescriptorsAndMappings) {
  Board board(Profile::Small(8, 8));
  Ion& model = board.Add<Ion>();
  EXPECT_EQ(0, DebugTotal(board));
  int ion = DevOpen(kIonPath, O_RDWR);
  ASSERT_GE(ion, 0);
  ion_user_handle_t a = 0, b = 0;
  ASSERT_EQ(0, Alloc(ion, 4096, &a));
  ASSERT_EQ(0, Alloc(ion, 5000, &b));
  EXPECT_EQ(2, b);
  // 4096 plus 5000 rounded to 8192 gives 12288.
  EXPECT_EQ(3 * 4096, DebugTotal(board));
  EXPECT_EQ(2u, model.Stats().handles);

  ASSERT_EQ(0, Free(ion, b));
  EXPECT_EQ(4096, DebugTotal(board));
  // Handle numbers are reused lowest first.
  ASSERT_EQ(0, Alloc(ion, 1, &b));
  EXPECT_EQ(2, b);
  ASSERT_EQ(0, Free(ion, b));

  // A buffer outlives its handle while a mapping holds it.
  int fd = Map(ion, a);
  ASSERT_GE(fd, 0);
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(MAP_FAILED, p);
  // Closing the descriptor does not release the buffer because the mapping still holds it.
  close(fd);
  ASSERT_EQ(0, Free(ion, a));
  auto s = model.Stats();
  EXPECT_EQ(0u, s.handles);
  EXPECT_EQ(1u, s.live_buffers);
  EXPECT_EQ(4096u, s.live_bytes);
  EXPECT_EQ(4096, DebugTotal(board));
  munmap(p, 4096);
  s = model.Stats();
  EXPECT_EQ(0u, s.live_buffers);
  EXPECT_EQ(0, DebugTotal(board));

  // A client that closes without freeing loses its handles with it; a
  // dma-buf descriptor it exported still holds the buffer until closed.
  ASSERT_EQ(0, Alloc(ion, 100, &a));
  int leaked = Map(ion, a);
  ASSERT_GE(leaked, 0);
  // Closing the client drops its handles, but the exported descriptor still holds the buffer.
  close(ion);
  s = model.Stats();
  EXPECT_EQ(0u, s.handles);
  EXPECT_EQ(1u, s.live_buffers) << "the descriptor still holds it";
  close(leaked);
  EXPECT_EQ(0u, model.Stats().live_buffers);
  EXPECT_EQ(0, DebugTotal(board));
}

TEST(Ion, Requests_AreRefusedAsTheDriverDoes) {
  Board board(Profile::Small(8, 8));
  IonOptions options;
  // Only heap bit 0x10 exists: mask 0x14 shares it and succeeds, 0x01 shares no bit and gets
  // ENODEV. With one page already taken, a 64 KiB request no longer fits the capacity.
  options.heap_mask = 0x10;
  options.capacity = 64 * 1024;
  Ion& model = board.Add<Ion>(options);
  int ion = DevOpen(kIonPath, O_RDWR);
  int other = DevOpen(kIonPath, O_RDWR);
  ASSERT_GE(ion, 0);
  ASSERT_GE(other, 0);
  ion_user_handle_t h = 0;
  ASSERT_EQ(0, Alloc(ion, 4096, &h));
  int buf = Map(ion, h);
  ASSERT_GE(buf, 0);
  int plain = open("/dev/null", O_RDONLY | O_CLOEXEC);  // open, but no ION buffer
  ASSERT_GE(plain, 0);

  struct Row {
    const char* name;
    int fd;
    unsigned long request;
    ion_allocation_data alloc;  // the argument, as bytes of the request's record
    int want_errno;             // 0: success
  } rows[] = {
      {"zero length", ion, ION_IOC_ALLOC, {0, 4096, 0x14, 0, 0}, EINVAL},
      {"no such heap", ion, ION_IOC_ALLOC, {4096, 4096, 0x01, 0, 0}, ENODEV},
      {"heap full", ion, ION_IOC_ALLOC, {64 * 1024, 4096, 0x14, 0, 0}, ENOMEM},
      {"free unknown handle", ion, ION_IOC_FREE, {7, 0, 0, 0, 0}, EINVAL},
      {"free another client's handle", other, ION_IOC_FREE, {static_cast<uint32_t>(h), 0, 0, 0, 0}, EINVAL},
      {"map unknown handle", ion, ION_IOC_MAP, {9, 0, 0, 0, 0}, EINVAL},
      {"sync closed descriptor", ion, ION_IOC_SYNC, {0, static_cast<uint32_t>(-1), 0, 0, 0}, EBADF},
      {"sync a file that is no buffer", ion, ION_IOC_SYNC, {0, static_cast<uint32_t>(plain), 0, 0, 0}, EINVAL},
      {"sync the buffer", ion, ION_IOC_SYNC, {0, static_cast<uint32_t>(buf), 0, 0, 0}, 0},
      {"custom dump", ion, ION_IOC_CUSTOM, {9, 0, 0, 0, 0}, 0},
      {"custom unknown", ion, ION_IOC_CUSTOM, {1, 0, 0, 0, 0}, EINVAL},
      {"unknown request", ion, _IOWR('I', 12, ion_fd_data), {}, ENOTTY},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    errno = 0;
    // Every row passes its record's bytes whatever the request, so FREE and MAP read the first
    // word as the handle and SYNC reads the second as the descriptor.
    const int r = DevIoctl(row.fd, row.request, &row.alloc);
    EXPECT_EQ(row.want_errno == 0 ? 0 : -1, r);
    // errno is compared only when the call failed; a success compares 0 with 0.
    EXPECT_EQ(row.want_errno, r == 0 ? 0 : errno);
  }
  // Only the "sync the buffer" row is a successful sync on this board.
  EXPECT_EQ(1u, model.Stats().syncs);

  // Importing a dma-buf gives the importer a handle of its own, the same one
  // when imported again.
  ion_fd_data imp = {0, buf};
  ASSERT_EQ(0, DevIoctl(other, ION_IOC_IMPORT, &imp));
  const ion_user_handle_t imported = imp.handle;
  EXPECT_GT(imported, 0);
  ASSERT_EQ(0, DevIoctl(other, ION_IOC_IMPORT, &imp));
  EXPECT_EQ(imported, imp.handle);
  // The two handles are ion's h and other's imported one; the second import added none.
  EXPECT_EQ(2u, model.Stats().handles);

  model.FailNext(ION_IOC_ALLOC, ENOMEM);
  errno = 0;
  EXPECT_EQ(-1, Alloc(ion, 4096, &h));
  EXPECT_EQ(ENOMEM, errno);
  // The injected failure is used up by the previous call.
  EXPECT_EQ(0, Alloc(ion, 4096, &h)) << "an injected failure happens once";
  close(plain);
  close(buf);
  close(other);
  close(ion);
}

}  // namespace
