#!/usr/bin/env bash
# Start-up to a shown window, and resident memory at rest (the process and
# its web processes), for the application and for a bare WebKitGTK window
# showing a static page, side by side in one run. Run under Xvfb with a
# session bus of its own:
#   xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bench/startup/startup_bench.sh VESK BARE [RUNS]
set -uo pipefail
vesk=$1
bare=$2
runs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config

# Resident kilobytes of a process and all its descendants.
tree_rss() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" 2>/dev/null) $(for c in $(pgrep -P "$1"); do pgrep -P "$c"; done 2>/dev/null); do
    local kb
    kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One launch: milliseconds to a viewable window titled $2, then the tree's
# resident memory after two seconds at rest.
measure() {
  local program=$1 title=$2 start pid ms rss
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "failed"; return 1; fi
    sleep 0.01
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  sleep 2
  rss=$(tree_rss "$pid")
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  echo "$ms $rss"
}

summarise() {
  sort -n | awk '{ a[NR] = $1 } END { printf "%d", a[int((NR + 1) / 2)] }'
}

for name in vesk bare; do
  program=$vesk title=Vesk
  [ "$name" = bare ] && program=$bare title=Bare
  : >"$work/$name"
  for _ in $(seq "$runs"); do measure "$program" "$title" >>"$work/$name"; done
done

printf '%-6s %18s %22s\n' "" "start-up (median)" "resident (median)"
for name in vesk bare; do
  ms=$(cut -d' ' -f1 "$work/$name" | summarise)
  kb=$(cut -d' ' -f2 "$work/$name" | summarise)
  printf '%-6s %15d ms %18d KiB\n' "$name" "$ms" "$kb"
done
