// The deliverable's own translation unit: the layouts that the client, the
// display engine and the kernel rely on, checked once more where the library
// is linked (the armhf build checks the device's 32-bit sizes).
#include <stddef.h>

#include "inkscribe/HandWriteHandler.h"
#include "inkscribe/records.h"

static_assert(sizeof(((android::HandWriteHandler*)nullptr)->layer_configs) == 16 * 200,
              "sixteen layer records of 200 bytes, handed to the engine as one array");
#if defined(__arm__)
static_assert(sizeof(void*) == 4 && sizeof(pthread_t) == 4, "the device's 32-bit ABI");
#endif
