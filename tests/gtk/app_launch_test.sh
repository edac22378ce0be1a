#!/usr/bin/env bash
# The application itself under Xvfb with a session bus of its own: its window
# appears once the page asks for it, the page is the embedded one, WebKit's
# allocator is paced in it and in its web process, WebKit hands the frames
# over as shared-memory images without a GL display, a second launch hands over
# to the first and ends, and SIGTERM ends the first cleanly. Run by CTest
# through xvfb-run and dbus-run-session.
set -uo pipefail
app=$1
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
first=
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Waits up to $2 seconds for "$1" to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

window_viewable() { xwininfo -name Vesk 2>/dev/null | grep -q 'Map State: IsViewable'; }

# A locale and input method that cannot be XIM.
env -u GTK_IM_MODULE -u LC_ALL -u LC_CTYPE -u WEBKIT_DISABLE_DMABUF_RENDERER LANG=C.UTF-8 \
  "$app" >"$work/first.log" 2>&1 &
first=$!
wait_for window_viewable 60 || { cat "$work/first.log"; fail "the window never became visible"; }
echo "ok: the page showed the window"

# This build is no development build: the page is the embedded one.
grep -qF '[window] The page comes from the embedded assets' "$work/first.log" ||
  { cat "$work/first.log"; fail "the page did not come from the embedded assets"; }
grep -qF 'development server' "$work/first.log" && { cat "$work/first.log"; fail "the development server was named"; }
echo "ok: the page is the embedded one"

# WebKit's allocator scavenges once a second in the application, and, through
# the shell's web extension, in the web process that draws the page.
pace=$(/usr/bin/python3 "$(dirname "$0")/../support/allocator_pace.py" "$first")
grep -qx 'vesk no-extension 1000.0' <<<"$pace" && grep -qx 'WebKitWebProces extension 1000.0' <<<"$pace" ||
  fail "WebKit's allocator is not paced in both processes: $pace"
echo "ok: the web process runs the web extension, and both processes pace WebKit's allocator"

# Without XIM the page's frames reach the window as shared-memory images, and
# the application sets up no GL display for them: no thread of Mesa's software
# rasteriser runs in it.
grep -qF "WebKit hands the page's frames to the window as shared-memory images" "$work/first.log" ||
  { cat "$work/first.log"; fail "WebKit's frames are not handed over as shared-memory images"; }
threads=$(cat /proc/"$first"/task/*/comm 2>/dev/null)
grep -q '^llvmpipe' <<<"$threads" && fail "the application runs a software rasteriser: $(grep -c '^llvmpipe' <<<"$threads") threads"
echo "ok: the frames are shared-memory images, and the application sets up no GL display"

timeout 30 "$app" >"$work/second.log" 2>&1
status=$?
[ $status -eq 0 ] || { cat "$work/second.log"; fail "the second launch ended with $status"; }
kill -0 "$first" 2>/dev/null || fail "the first instance ended after the second launch"
echo "ok: a second launch handed over and ended"

kill -TERM "$first"
wait_for '! kill -0 $first 2>/dev/null' 30 || fail "SIGTERM did not end the application"
wait "$first"
status=$?
first=
[ $status -eq 0 ] || { cat "$work/first.log"; fail "the application ended with $status after SIGTERM"; }
echo "ok: SIGTERM ended the application"
echo "6 passed, 0 failed"
