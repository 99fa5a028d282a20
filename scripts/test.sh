#!/usr/bin/env bash
# The test command: installs what is missing, then builds and tests every
# preset given (default: the host build, ASan+UBSan, ThreadSanitizer, the
# 32-bit ARM build under qemu-arm, the fuzz targets for a bounded time, and the
# release build with the benchmarks).
# The bench preset is only built: its -O3 warnings are what break it, its tests
# are the default preset's, and its benchmarks prove speed, not behaviour, so
# running either would only add CI time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan tsan armhf fuzz bench)
jobs=$(nproc)

declare -A took
status=0
for p in "${presets[@]}"; do
  start=$(date +%s)
  echo "=== preset $p ==="
  if cmake --preset "$p" >"build-$p.configure.log" 2>&1 || { cat "build-$p.configure.log"; false; }; then
    rm -f "build-$p.configure.log"
    if cmake --build --preset "$p" -j "$jobs"; then
      [ "$p" = bench ] || ctest --preset "$p" -j "$jobs" || status=1
    else
      status=1
    fi
  else
    status=1
  fi
  took[$p]=$(( $(date +%s) - start ))
done

echo "=== time per preset ==="
for p in "${presets[@]}"; do echo "$p: ${took[$p]} s"; done
[ $status -eq 0 ] && echo "all presets passed" || echo "some preset FAILED"
exit $status
