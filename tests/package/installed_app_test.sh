#!/usr/bin/env bash
# The installed application, run from a copy of its install prefix with the
# source and build trees out of reach: its page shows the window, the window
# carries its icon and the launcher's window class, the tray shows the
# prefix's icons and the set-up stages the prefix's service script, and with
# a stored key the application fetches its account and its core from the
# fake account service, reached under the production host name.
# Run by CTest inside a private mount and network namespace (unshare -m -n):
#   installed_app_test.sh BUILD_DIR SOURCE_DIR FAKE_ACCOUNT_SERVICE
# The namespace's /etc/hosts maps the account service's host name to
# 127.0.0.1 and its CA bundle also trusts the fake service's test CA (both
# bound over the files by the test), so the release binary, with its own
# service URL and the system trust, talks to the fake service on loopback.
# The namespace's sudo and pkexec are stand-ins bound over /usr/bin/sudo and
# /usr/bin/pkexec: sudo says the core runs and refuses to stop it, so the
# exit's stop falls back to the set-up; pkexec keeps what the set-up staged
# and refuses. Nothing is installed on the machine and nothing leaves it.
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
service=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
[ "$(id -u)" -eq 0 ] || { echo "needs root (mount namespace)"; exit 1; }

work=$(mktemp -d /tmp/vesk-installed-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/stage" >/dev/null
# The application runs from a copy of the prefix only.
cp -a "$work/stage" "$work/prefix"
rm -rf "$work/stage"
mkdir -p "$work/test" "$work/bin" "$work/record"
cp "$here/installed_app_test.py" "$source/tests/support/tray_dbus.py" "$source/tests/support/checks.py" \
  "$source/tests/support/allocator_pace.py" "$service" "$source/src/config/api.json" \
  "$work/test/"
ip link set lo up

cat >"$work/bin/sudo" <<'SH'
#!/bin/bash
# sudo -n /bin/bash SCRIPT -m ACTION: the core runs, and it cannot be stopped.
[ "${*: -1}" = status ]
SH
cat >"$work/bin/pkexec" <<SH
#!/bin/bash
# Keeps the command and the staged files of the set-up, then refuses.
printf '%s\n' "\$@" >"$work/record/args"
printf '%s\n' "\$*" >>"$work/record/calls"
cp -r "\${TMPDIR:-/tmp}"/vesk-vpn-* "$work/record/" 2>/dev/null
exit 126
SH
chmod 0755 "$work/bin/sudo" "$work/bin/pkexec"
mount --bind "$work/bin/sudo" /usr/bin/sudo
mount --bind "$work/bin/pkexec" /usr/bin/pkexec

# The checkout and the build tree are gone for the application.
mount -t tmpfs -o ro tmpfs "$source"
case "$build/" in "$source"/*) ;; *) mount -t tmpfs -o ro tmpfs "$build" ;; esac
# The account's home (where the core's staging directory lives) is the
# namespace's own.
mount -t tmpfs tmpfs "$(getent passwd "$(id -u)" | cut -d: -f6)"
cd "$work"

xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- \
  /usr/bin/python3 "$work/test/installed_app_test.py" "$work/prefix" "$work/record" "$source" \
  "$work/test/$(basename "$service")" "$work/test/api.json"
