#!/usr/bin/env bash
# CPU at rest: the demonstration program connected through its tray menu,
# with its window shown and then closed to the tray, and the bare WebKitGTK
# window shown, each over SECONDS (30 unless given). Run under Xvfb with a
# session bus of its own, from the repository root, on the demonstration build:
#   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bench/desktop/cpu_bench.sh build/demo [SECONDS]
set -uo pipefail
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../demo/service.sh"
demo_bench_start "$build" || exit 1
work=$DEMO_WORK
/usr/bin/python3 "$here/rest.py" cpu "$build" "$work" "$DEMO_URL" "$DEMO_CA" "$seconds"
