#!/usr/bin/env bash
# Installs every system package the tree needs to build, test, benchmark and
# simulate, for the host (amd64) and the 32-bit target (armhf multiarch).
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

host_pkgs=(
  build-essential cmake ninja-build pkg-config git python3 binutils
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev android-libutils-dev android-libbase-dev android-libcutils-dev
  android-libnativehelper-dev android-platform-frameworks-native-headers
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libegl-dev libgles-dev linux-libc-dev
  libegl-mesa0 libgles1 libgl1-mesa-dri
  default-jdk-headless junit4
  libcairo2-dev hershey-fonts-data
  libcivetweb-dev nlohmann-json3-dev chromium python3-websocket fonts-dejavu-core
  blueprint-tools mini-soong
  g++-arm-linux-gnueabihf qemu-user
)
armhf_pkgs=(
  libc6-dev:armhf libstdc++-12-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  android-liblog-dev:armhf android-libutils-dev:armhf android-libbase-dev:armhf
  android-libcutils-dev:armhf
  libjpeg62-turbo-dev:armhf libpng-dev:armhf zlib1g-dev:armhf
  libegl-dev:armhf libgles-dev:armhf libegl-mesa0:armhf libgles1:armhf libgl1-mesa-dri:armhf
)

missing=()
for p in "${host_pkgs[@]}" "${armhf_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sysroot="$here/.deps/armhf-sysroot"
need_p7zip=0
[ -e "$sysroot/usr/lib/p7zip/7z.so" ] || need_p7zip=1

if [ ${#missing[@]} -eq 0 ] && [ $need_p7zip -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  [ $need_p7zip -eq 1 ] && echo "setup: also missing: p7zip-full:armhf unpacked into $sysroot" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
  fi
  apt-get update -qq
  if ! apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    echo "setup: apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

# The armhf libutils pulls libbacktrace, which links p7zip's 7z.so; Debian's
# armhf p7zip cannot be installed beside the amd64 one, so it is unpacked into
# a private sysroot used only for linking and for the emulator.
if [ $need_p7zip -eq 1 ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq p7zip-full:armhf p7zip:armhf 2>/dev/null || apt-get download -qq p7zip-full:armhf)
  mkdir -p "$sysroot"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  if [ ! -e "$sysroot/usr/lib/p7zip/7z.so" ]; then
    echo "setup: p7zip-full:armhf did not provide usr/lib/p7zip/7z.so" >&2
    exit 1
  fi
fi
echo "setup: done"
