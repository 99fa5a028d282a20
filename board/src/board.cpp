/*
 * Implements the board's shared pieces: refresh times and framebuffer geometry from the profile, a
 * grey panel image that can be saved as PNG, a journal of device requests with per-device open
 * counts, and the Board. The Board makes a temporary root directory, points PLOVO_ROOT at it and
 * attaches itself as the device backend. Opens and mmaps are offered to each model in order until
 * one claims them, while ioctl, read and write go to the model that owns the descriptor. Ownership
 * is recorded with the file's device and inode, so a reused descriptor number or a duplicate is
 * resolved by the file itself. Destruction detaches the backend, drops the models newest first,
 * restores PLOVO_ROOT and deletes the tree.
 */
#include "plovo/board/board.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace plovo {
namespace board {

// Waveform numbers 0, 1 and 4 have refresh times of their own; every other number uses the GC16
// time.
uint32_t Profile::RefreshMs(uint32_t waveform) const {
  switch (waveform) {
    case 0: return refresh_ms_init;
    case 1: return refresh_ms_du;
    case 4: return refresh_ms_a2;
    default: return refresh_ms_gc16;  // GC16, GC4, the automatic choice and the rest
  }
}

// Unset or empty gives 50 silently. "200" gives 200; "200ms" is refused because end stops at 'm',
// and "0" or "70000" are out of range; each of these refusals warns and falls back to 50.
uint32_t Profile::DefaultDeferredIoMs() {
  // Short unless the environment says otherwise: a device kernel's choice.
  const char* v = getenv("PLOVO_BOARD_DEFERRED_IO_MS");
  if (v == nullptr || *v == '\0') return 50;
  char* end = nullptr;
  const unsigned long ms = strtoul(v, &end, 10);
  if (*end != '\0' || ms == 0 || ms > 60000) {
    fprintf(stderr, "board: PLOVO_BOARD_DEFERRED_IO_MS=%s is not 1..60000; using 50\n", v);
    return 50;
  }
  return static_cast<uint32_t>(ms);
}

// Unset, empty or "queue_and_merge" selects queue-and-merge, "snapshot" selects snapshot, and
// anything else warns and falls back to queue-and-merge.
Profile::UpdateScheme Profile::DefaultUpdateScheme() {
  const char* v = getenv("PLOVO_BOARD_UPDATE_SCHEME");
  if (v == nullptr || *v == '\0' || strcmp(v, "queue_and_merge") == 0) return UpdateScheme::kQueueAndMerge;
  if (strcmp(v, "snapshot") == 0) return UpdateScheme::kSnapshot;
  fprintf(stderr, "board: PLOVO_BOARD_UPDATE_SCHEME=%s is not snapshot or queue_and_merge\n", v);
  return UpdateScheme::kQueueAndMerge;
}

// No padding: the virtual size equals the visible one, and each line is two bytes per pixel, so a
// width of 100 gives line_length 200.
Profile Profile::Small(uint32_t w, uint32_t h) {
  Profile p;
  p.xres = p.xres_virtual = w;
  p.yres = p.yres_virtual = h;
  p.line_length = w * 2;
  return p;
}

// Width rounds up to a multiple of 32 and height to a multiple of 128, then is doubled for two
// pages of that height. For example, 1404x1872 gives xres_virtual 1408, yres_virtual 1920*2 = 3840
// and line_length 2816.
Profile Profile::Epd(uint32_t w, uint32_t h) {
  Profile p;
  p.xres = w;
  p.yres = h;
  p.xres_virtual = (w + 31) & ~31u;
  p.yres_virtual = ((h + 127) & ~127u) * 2;
  p.line_length = p.xres_virtual * 2;
  return p;
}

// ---------------------------------------------------------------------------
PanelImage::PanelImage(uint32_t width, uint32_t height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0xFF) {}

// Out-of-range coordinates read as 0 instead of failing; Set below ignores them. A new image is
// all 0xFF.
uint8_t PanelImage::At(uint32_t x, uint32_t y) const {
  std::lock_guard<std::mutex> lock(mu_);
  return (x < width_ && y < height_) ? pixels_[static_cast<size_t>(y) * width_ + x] : 0;
}

void PanelImage::Set(uint32_t x, uint32_t y, uint8_t v) {
  std::lock_guard<std::mutex> lock(mu_);
  if (x < width_ && y < height_) pixels_[static_cast<size_t>(y) * width_ + x] = v;
}

// A copy taken under the lock gives the caller one consistent image while drawing continues.
std::vector<uint8_t> PanelImage::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pixels_;
}

void PanelImage::Fill(uint8_t v) {
  std::lock_guard<std::mutex> lock(mu_);
  std::fill(pixels_.begin(), pixels_.end(), v);
}

namespace {
// Kept apart from the caller so nothing the caller owns lives across setjmp.
bool WriteGreyPng(FILE* f, const std::vector<uint8_t>& px, uint32_t width, uint32_t height) {
  // libpng reports errors by longjmp back to the setjmp below, which is why the caller's objects
  // are kept out of this function.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A non-zero return means a later libpng call failed and jumped back here; the structs are
  // destroyed and false is returned.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    // Each row starts width bytes after the previous one; libpng takes a non-const pointer but
    // only reads the row.
    png_write_row(png, const_cast<png_bytep>(&px[static_cast<size_t>(y) * width]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

// The snapshot is taken first, so the image's lock is not held during file I/O. True only when
// both the PNG write and fclose succeed, since fclose flushes the buffered bytes.
bool PanelImage::WritePng(const std::string& path) const {
  std::vector<uint8_t> px = Snapshot();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = WriteGreyPng(f, px, width_, height_);
  return (fclose(f) == 0) && ok;
}

// ---------------------------------------------------------------------------
JournalEntry OpenEntry(const std::string& device, int flags, int result) {
  // The open flags are stored as the entry's data, the int's own bytes; OpenFlags reads them back.
  std::vector<uint8_t> data(sizeof(flags));
  memcpy(data.data(), &flags, sizeof(flags));
  return JournalEntry{device, "open", std::move(data), result};
}

int OpenFlags(const JournalEntry& e) {
  int flags = -1;
  // Data of any other length, as on an entry that is not an open, gives -1.
  if (e.data.size() != sizeof(flags)) return -1;
  memcpy(&flags, e.data.data(), sizeof(flags));
  return flags;
}

void Journal::CountOpenLocked(const std::string& device) {
  auto it = opens_.find(device);
  if (it == opens_.end()) it = opens_.emplace(device, 0).first;
  ++it->second;
}

// Opens are counted whether or not entries are kept, so Opens stays right during a soak while
// entries_ stays empty. keep_ is read under mu_, so no entry lands after Keep(false) has returned.
void Journal::Add(JournalEntry e) {
  std::lock_guard<std::mutex> lock(mu_);
  if (e.request == "open") CountOpenLocked(e.device);
  if (keep_.load(std::memory_order_relaxed)) entries_.push_back(std::move(e));
}

// When entries are not kept, no entry is built; the open is only counted.
void Journal::AddOpen(const std::string& device, int flags, int result) {
  if (keeping()) {
    Add(OpenEntry(device, flags, result));
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  CountOpenLocked(device);
}

void Journal::Keep(bool keep) {
  std::lock_guard<std::mutex> lock(mu_);
  keep_.store(keep, std::memory_order_relaxed);
  if (!keep) {
    // Nothing more is added: give back the room as well.
    std::vector<JournalEntry>().swap(entries_);
  }
}

uint64_t Journal::Opens(const std::string& device) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = opens_.find(device);
  return it == opens_.end() ? 0 : it->second;
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

// An empty device or request matches any: Entries("", "open") returns every open. The result holds
// copies.
std::vector<JournalEntry> Journal::Entries(const std::string& device, const std::string& request) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<JournalEntry> out;
  for (const auto& e : entries_) {
    if ((device.empty() || e.device == device) && (request.empty() || e.request == request)) out.push_back(e);
  }
  return out;
}

// Only the entries go; the per-device open counts stay.
void Journal::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

// ---------------------------------------------------------------------------
namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Unwritable variants made by tests must not stop the clean-up.
  chmod(path, 0700);
  // A non-zero return (a failed remove) stops nftw's walk there.
  return remove(path);
}
}  // namespace

// Aborts when no temporary root can be made. The previous PLOVO_ROOT is saved so the destructor
// can restore it.
Board::Board(const Profile& profile) : profile_(profile), panel_(profile.xres, profile.yres) {
  char tmpl[] = "/tmp/plovo-board-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    fprintf(stderr, "board: mkdtemp failed: %s\n", strerror(errno));
    abort();  // test infrastructure: nothing sensible to do without a root
  }
  root_ = tmpl;
  // Gives the spare list a capacity of at least 32, which EraseOwnerLocked uses as its bound;
  // nodes past it are freed.
  spare_owned_.reserve(32);
  const char* old = getenv("PLOVO_ROOT");
  had_saved_root_ = old != nullptr;
  if (had_saved_root_) saved_root_ = old;
  setenv("PLOVO_ROOT", root_.c_str(), 1);
  MakeDirs("/dev");
  // The backend is attached last, once the root and /dev exist.
  AttachDeviceBackend(this);
}

Board::~Board() {
  // Detached first so no new request reaches the models while they are torn down.
  AttachDeviceBackend(nullptr);
  {
    // Models close their descriptors and join their threads in reverse order
    // of creation, so a model may rely on the ones added before it.
    std::lock_guard<std::mutex> lock(mu_);
    owned_.clear();
  }
  while (!models_.empty()) models_.pop_back();
  if (had_saved_root_) setenv("PLOVO_ROOT", saved_root_.c_str(), 1); else unsetenv("PLOVO_ROOT");
  // FTW_DEPTH visits a directory's contents before the directory, so remove on it succeeds;
  // FTW_PHYS removes a symbolic link itself instead of following it.
  nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Absolute and relative paths map to the same place: "/dev/fb0" and "dev/fb0" both give root_ +
// "/dev/fb0".
std::string Board::Path(const std::string& system_path) const {
  if (!system_path.empty() && system_path[0] == '/') return root_ + system_path;
  return root_ + "/" + system_path;
}

// The device and inode are recorded so OwnerOf can later tell whether this number still refers to
// the same file; if fstat fails, nothing is recorded.
void Board::OwnFd(int fd, Model* model) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  SetOwnerLocked(fd, Owned{model, st.st_dev, st.st_ino});
}

// The table's entries are reused from descriptor to descriptor: the kernel
// keeps its files in its own memory, and an entry from the heap for every
// open would land in the opening thread's allocator arena (a library's
// reader thread, started anew with every session).
void Board::SetOwnerLocked(int fd, const Owned& o) {
  // An entry already there for the number is overwritten in place; otherwise a spare node is
  // reused when one is left.
  auto it = owned_.find(fd);
  if (it != owned_.end()) {
    it->second = o;
    return;
  }
  if (spare_owned_.empty()) {
    owned_.emplace(fd, o);
    return;
  }
  auto node = std::move(spare_owned_.back());
  spare_owned_.pop_back();
  node.key() = fd;
  node.mapped() = o;
  owned_.insert(std::move(node));
}

// The extracted node is kept for reuse while the spare list is below its capacity, and freed
// otherwise.
void Board::EraseOwnerLocked(std::map<int, Owned>::iterator it) {
  auto node = owned_.extract(it);
  if (spare_owned_.size() < spare_owned_.capacity()) spare_owned_.push_back(std::move(node));
}

void Board::DisownFd(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owned_.find(fd);
  if (it != owned_.end()) EraseOwnerLocked(it);
}

// Pointers are copied under the lock so callers iterate without holding mu_. The first
// fixed.size() go into the fixed array and the rest into more, which is reserved only when needed,
// so a few models cost no allocation.
Board::ModelList Board::Models() const {
  ModelList l;
  std::lock_guard<std::mutex> lock(mu_);
  l.n = models_.size();
  if (l.n > l.fixed.size()) l.more.reserve(l.n);
  for (size_t i = 0; i < l.n; ++i) {
    if (i < l.fixed.size()) {
      l.fixed[i] = models_[i].get();
    } else {
      l.more.push_back(models_[i].get());
    }
  }
  return l;
}

// The first model that returns true answers; false lets the open go to the real file.
bool Board::Open(const char* system_path, const char* resolved_path, int flags, mode_t mode,
                 int* result) {
  const ModelList models = Models();
  for (size_t i = 0; i < models.n; ++i) {
    if (models.at(i)->Open(system_path, resolved_path, flags, mode, result)) return true;
  }
  return false;
}

// Returns null when fstat fails. A recorded number whose device and inode no longer match was
// reused by another file, so its stale entry is dropped before the search below.
Model* Board::OwnerOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = owned_.find(fd);
  if (it != owned_.end()) {
    if (st.st_dev == it->second.dev && st.st_ino == it->second.ino) return it->second.model;
    EraseOwnerLocked(it);
  }
  // A duplicate (dup, fcntl F_DUPFD) is the same open file, answered by the
  // same driver, as in the kernel.
  for (const auto& o : owned_) {
    if (o.second.dev == st.st_dev && o.second.ino == st.st_ino) {
      Owned copy = o.second;
      SetOwnerLocked(fd, copy);
      return copy.model;
    }
  }
  return nullptr;
}

bool Board::Ioctl(int fd, unsigned long request, void* arg, int* result) {
  // do_vfs_ioctl answers these for every file before any driver sees them;
  // the descriptors the models hand out are real, so the real call does.
  if (request == FIONBIO || request == FIOASYNC || request == FIOCLEX || request == FIONCLEX) return false;
  Model* model = OwnerOf(fd);
  return model != nullptr && model->Ioctl(fd, request, arg, result);
}

bool Board::Read(int fd, void* buf, size_t count, ssize_t* result) {
  Model* model = OwnerOf(fd);
  return model != nullptr && model->Read(fd, buf, count, result);
}

bool Board::Write(int fd, const void* buf, size_t count, ssize_t* result) {
  Model* model = OwnerOf(fd);
  return model != nullptr && model->Write(fd, buf, count, result);
}

// Mmap is offered to every model in order, not only to the descriptor's owner; the first to claim
// it answers.
bool Board::Mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset, void** result) {
  const ModelList models = Models();
  for (size_t i = 0; i < models.n; ++i) {
    if (models.at(i)->Mmap(addr, len, prot, flags, fd, offset, result)) return true;
  }
  return false;
}

// Makes every component below the root: with root "/tmp/r", "/sys/class/x" makes /tmp/r/sys,
// /tmp/r/sys/class and /tmp/r/sys/class/x. Starting past root_ skips the root itself, and an
// existing directory is not an error.
bool Board::MakeDirs(const std::string& system_path) {
  std::string full = Path(system_path);
  for (size_t i = root_.size() + 1; i <= full.size(); ++i) {
    if (i == full.size() || full[i] == '/') {
      std::string part = full.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool Board::WriteFile(const std::string& system_path, const std::string& content, mode_t mode) {
  size_t slash = system_path.rfind('/');
  // Parent directories are made only when the slash is past the first character, so "/file" and
  // "file" skip this.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(system_path.substr(0, slash))) return false;
  std::string full = Path(system_path);
  chmod(full.c_str(), 0600);  // a read-only variant may be rewritten by the test
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write makes ok false; close still runs, and the final mode is set only when both the
  // write and the close succeeded.
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = (close(fd) == 0) && ok;
  return ok && chmod(full.c_str(), mode) == 0;
}

// Reads the whole file as bytes; false only when it cannot be opened.
bool Board::ReadFile(const std::string& system_path, std::string* out) const {
  std::ifstream in(Path(system_path), std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool Board::Remove(const std::string& system_path) { return remove(Path(system_path).c_str()) == 0; }

bool Board::Chmod(const std::string& system_path, mode_t mode) {
  return chmod(Path(system_path).c_str(), mode) == 0;
}

}  // namespace board
}  // namespace plovo
