#!/usr/bin/env bash
# Start-up to a shown home screen, and private memory with it shown, for the
# demonstration program (the whole application, with a key and its account
# already stored, against the fake account service) and for a bare WebKitGTK
# window showing a static page, side by side in one run. Run under Xvfb with
# a session bus of its own, from the repository root, on the demonstration
# build (cmake --preset demo && cmake --build --preset bench):
#   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bench/startup/startup_bench.sh build/demo [RUNS]
#
# Start-up is the time from launch to the window being viewable: the
# application shows its window only once its page has rendered the first
# screen (home, as a key is stored) and asked for it; the bare window shows
# itself when its page has loaded. Private memory is the summed Pss_Anon of
# the process and its descendants (the WebKit web and network processes),
# two seconds after the window appeared: shared libraries and file-backed
# pages are not counted, so they are not counted several times as a sum of
# RSS would.
set -uo pipefail
build=$1
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../demo/service.sh"
vesk=$build/demo/vesk_demo
bare=$build/bench/vesk_bench_bare_webview
demo_bench_start "$build" || exit 1
work=$DEMO_WORK

descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# Summed Pss_Anon (KiB) of a process and its descendants.
tree_private() {
  local total=0 pid kb
  for pid in $1 $(descendants "$1"); do
    kb=$(awk '/^Pss_Anon:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One launch: milliseconds to a viewable window titled $1, then the tree's
# private memory after two seconds at rest.
measure() {
  local title=$1 start pid ms kb
  shift
  start=$(date +%s%N)
  "$@" >>"$work/programs.log" 2>&1 &
  pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "failed"
      return 1
    fi
    sleep 0.01
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  sleep 2
  kb=$(tree_private "$pid")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  echo "$ms $kb"
}

median() {
  sort -n | awk '{ a[NR] = $1 } END { printf "%d", a[int((NR + 1) / 2)] }'
}

run_vesk() { measure Vesk "$vesk" "$DEMO_URL" "$DEMO_CA" "$work/app"; }
run_bare() { measure Bare "$bare"; }

# One launch of each first, not counted: the demonstration installs its core
# on its first start, and both then start from a warm file cache.
run_vesk >/dev/null || { cat "$work/programs.log"; exit 1; }
run_bare >/dev/null || { cat "$work/programs.log"; exit 1; }
: >"$work/vesk"
: >"$work/bare"
# Alternate the two, so a busy moment on a shared machine falls on both.
for _ in $(seq "$runs"); do
  run_vesk >>"$work/vesk"
  run_bare >>"$work/bare"
done

for name in vesk bare; do
  grep -q failed "$work/$name" && { echo "a $name launch failed"; cat "$work/programs.log"; exit 1; }
  cut -d' ' -f1 "$work/$name" | median >"$work/$name.ms"
  cut -d' ' -f2 "$work/$name" | median >"$work/$name.kb"
done
printf '%-8s %20s %28s\n' "" "start-up (median of $runs)" "private memory (median)"
for name in vesk bare; do
  printf '%-8s %17d ms %19d KiB (%.1f MiB)\n' "$name" "$(cat "$work/$name.ms")" "$(cat "$work/$name.kb")" \
    "$(awk "BEGIN { print $(cat "$work/$name.kb") / 1024 }")"
done
awk -v vm="$(cat "$work/vesk.ms")" -v bm="$(cat "$work/bare.ms")" \
  -v vk="$(cat "$work/vesk.kb")" -v bk="$(cat "$work/bare.kb")" \
  'BEGIN { printf "%-8s %19.2fx %24.2fx\n", "ratio", vm / bm, vk / bk }'
echo "runs (ms KiB): vesk $(tr '\n' ' ' <"$work/vesk")| bare $(tr '\n' ' ' <"$work/bare")"
