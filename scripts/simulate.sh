#!/usr/bin/env bash
# The main job on a host: installs what is missing, builds what the simulator
# needs in the `default` preset, and runs it. Outputs go to out/sim/ unless a
# folder is given; further arguments go to the simulator.
#
#   ./scripts/simulate.sh [OUT_DIR] [simulator options...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"

out="$here/out/sim"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  out=$1
  shift
fi

if ! cmake --preset default >build-default.configure.log 2>&1; then
  cat build-default.configure.log
  exit 1
fi
rm -f build-default.configure.log
# The simulator target depends on exactly what it loads at run time: the
# JNI libraries, the hardware modules and the Java classes.
cmake --build --preset default -j "$(nproc)" --target simulator
# The default run: every scenario, then a handwritten sentence through each
# pen library; the simulator prints where the panels and the latency report are.
exec "$here/build/default/bin/simulator" run "$out" "$@"
