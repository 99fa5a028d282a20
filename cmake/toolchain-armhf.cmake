# 32-bit ARM target: armv7-a, hard float, NEON (Cortex-A7 class).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mtune=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
# -Wno-psabi: GCC notes that passing some std::vector members changed ABI in
# GCC 7.1; everything here is built with one compiler, so the note is noise.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mtune=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard -Wno-psabi")

# Multiarch: armhf -dev packages live beside the host ones.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# libbacktrace (pulled by libutils) needs p7zip's 7z.so, which only exists in
# the private sysroot the set-up script unpacks. The emulator looks there first
# and falls back to the host's multiarch tree for everything else.
set(PLOVO_ARMHF_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.deps/armhf-sysroot")
get_filename_component(PLOVO_ARMHF_SYSROOT "${PLOVO_ARMHF_SYSROOT}" ABSOLUTE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PLOVO_ARMHF_SYSROOT}/usr/lib/p7zip -Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf/android")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PLOVO_ARMHF_SYSROOT}/usr/lib/p7zip -Wl,-rpath-link,/usr/lib/arm-linux-gnueabihf/android")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${PLOVO_ARMHF_SYSROOT})
