// fb_init / fb_uninit: map the EPD framebuffer's frame memory. Nothing in the
// system calls them; they keep their state module-wide and their callers
// serialise them.
#include <linux/fb.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "epd/mxcfb.h"
#include "plovo/devio.h"
#include "screenmode/screenmode.h"

namespace {

int g_fd = -1;
fb_var_screeninfo g_var;
fb_fix_screeninfo g_fix;
uint32_t g_map_len = 0;
void* g_map = nullptr;

}  // namespace

namespace android {

void fb_init() {
  g_fd = plovo::DevOpen(epd::kFramebufferPath, O_RDWR | O_CLOEXEC);
  if (g_fd < 0) {
    // The text has no line break; flush so it is not lost in a buffer.
    printf("Error:open %s error/n", epd::kFramebufferPath);
    fflush(stdout);
    return;
  }
  memset(&g_var, 0, sizeof(g_var));
  memset(&g_fix, 0, sizeof(g_fix));
  // A failed read leaves the descriptor open for fb_uninit to close.
  if (plovo::DevIoctl(g_fd, FBIOGET_FSCREENINFO, &g_fix) < 0) {
    printf("error ioctl FBIOGET_FSCREENINFO\n");
    fflush(stdout);
    return;
  }
  if (plovo::DevIoctl(g_fd, FBIOGET_VSCREENINFO, &g_var) < 0) {
    printf("error ioctl FBIOGET_VSCREENINFO\n");
    fflush(stdout);
    return;
  }
  // 32-bit arithmetic in this order, as the device computes it.
  g_map_len = g_var.xres_virtual * g_var.yres_virtual * (g_var.bits_per_pixel / 8);
  void* m = mmap(nullptr, g_map_len, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
  g_map = m == MAP_FAILED ? nullptr : m;
}

void fb_uninit() {
  if (g_map != nullptr) {
    munmap(g_map, g_map_len);
    g_map = nullptr;
  }
  if (g_fd >= 0) {
    close(g_fd);
    g_fd = -1;
  }
}

}  // namespace android
