// Test entry point of the library: draws one picture file to the panel like
// the Java method does, so the drawing path can be tried from a shell.
#include <android/log.h>

#include "panelkit_internal.h"

extern "C" PANELKIT_EXPORT int main(int argc, char** argv) {
  if (argc != 2) {
    __android_log_print(ANDROID_LOG_ERROR, panelkit::kTag, "Usage:[sudo ./digital_frame xxx.jpg]\n");
    // Returned rather than exit(1): the status is the same for a program,
    // and a caller that loaded the library keeps running.
    return 1;
  }
  const int fd = fb_init();
  if (fd < 0) return 1;
  int result = 0;
  if (panelkit::DrawPictureFile(argv[1]) < 0) {
    result = 1;
  } else {
    update(panelkit::kOwnRefreshMode, fd);
  }
  fb_terminate(fd);
  return result;
}
