#!/usr/bin/env bash
# The connected soak, run by hand (not in CI): the demonstration program
# connected for MINUTES (60 unless given), its node sheet opened and closed
# every minute, its private memory (summed Pss_Anon of the process and its
# web processes) read each minute; it says whether the last reading is within
# 5% of the first one after WARMUP minutes (5 unless given). Run under Xvfb
# with a session bus of its own, from the repository root, on the
# demonstration build:
#   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bench/desktop/soak.sh build/demo [MINUTES [WARMUP [SHOT.png]]]
# SHOT.png, when given, is a screenshot with the node sheet open the first
# time, and SHOT-closed.png one after it closed again.
set -uo pipefail
build=$1
minutes=${2:-60}
warmup=${3:-5}
shot=${4:-}
[ -n "$shot" ] && shot=$(realpath -m "$shot")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../demo/service.sh"
demo_bench_start "$build" || exit 1
work=$DEMO_WORK
/usr/bin/python3 "$here/rest.py" soak "$build" "$work" "$DEMO_URL" "$DEMO_CA" "$minutes" "$warmup" $shot
