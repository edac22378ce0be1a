#!/bin/bash
# Vesk's privileged service script. Run as root, as
#   /bin/bash vesk_service.sh -m start|stop|status
#   /bin/bash vesk_service.sh -m install SHA256
# "start" runs the installed core in the background on a root-owned copy of
# the user's config.yaml; "status" exits 0 exactly when that core runs;
# "stop" ends it; "install" puts the user's staged core in place when its
# SHA-256 is the given one.
#
# Every path comes from where this script lies: the core and its run
# directory beside it, and ROOT, the part of that directory before
# /usr/local/libexec/vesk (empty when installed there), in front of the
# user's home, so an installation under a test root stays inside that root.
# Nothing is taken from the caller's environment but the invoking user's id
# that sudo or pkexec set.
set -euo pipefail
umask 077
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

die() {
  echo "vesk_service: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 -m start|stop|status" >&2
  echo "       $0 -m install SHA256" >&2
  exit 2
}

SCRIPT_DIR="$(cd -P -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)"
case "$SCRIPT_DIR" in
  */usr/local/libexec/vesk) ROOT="${SCRIPT_DIR%/usr/local/libexec/vesk}" ;;
  *) ROOT="" ;;
esac
CORE="$SCRIPT_DIR/mihomo"
RUN_DIR="$SCRIPT_DIR/run"
PID_FILE="$RUN_DIR/mihomo.pid"

if stat -c %u / >/dev/null 2>&1; then
  STAT_OWNER=(stat -L -c %u)  # GNU
  STAT_MODE=(stat -L -c %a)
else
  STAT_OWNER=(stat -L -f %u)  # BSD (macOS)
  STAT_MODE=(stat -L -f %Lp)
fi

# The numeric owner of the file open on descriptor $1.
fd_owner() { "${STAT_OWNER[@]}" "/dev/fd/$1"; }

# The core runs as root, so it must be a file only root can have written:
# a regular executable (not a link) owned by root, not group or other writable.
core_trusted() {
  if [ ! -f "$CORE" ] || [ -L "$CORE" ] || [ ! -x "$CORE" ]; then return 1; fi
  [ "$("${STAT_OWNER[@]}" "$CORE")" = 0 ] || return 1
  local mode
  mode="$("${STAT_MODE[@]}" "$CORE")"
  (((8#$mode & 8#022) == 0))
}

# The user who asked: sudo sets SUDO_UID and pkexec PKEXEC_UID, and neither
# can be set by that user through them. On macOS the administrator prompt
# sets neither; the console's owner asked there.
invoking_uid() {
  local id
  for id in "${SUDO_UID:-}" "${PKEXEC_UID:-}"; do
    if [[ "$id" =~ ^[0-9]+$ ]]; then
      echo "$id"
      return
    fi
  done
  if [ "$(uname -s)" = Darwin ] && [ "$(id -u)" = 0 ]; then
    stat -f %u /dev/console
    return
  fi
  id -u
}

# The home directory of user id $1, from the account database.
user_home() {
  if command -v getent >/dev/null 2>&1; then
    getent passwd "$1" | cut -d: -f6
  else
    local name
    name="$(id -un "$1")" || return 1
    dscl . -read "/Users/$name" NFSHomeDirectory | sed 's/^NFSHomeDirectory: *//'
  fi
}

# Sets USER_UID and DATA_DIR, the user's "mihomo" directory.
resolve_user() {
  USER_UID="$(invoking_uid)"
  local home
  home="$(user_home "$USER_UID")" || die "no account for user id $USER_UID"
  case "$home" in
    /*) ;;
    *) die "no home directory for user id $USER_UID" ;;
  esac
  DATA_DIR="$ROOT$home/.local/share/app.vesk.client/mihomo"
}

# Copies the user's file $1 to $2 when it is a regular file, not a link,
# owned by the user. Kind and owner are checked on the opened file, so a file
# swapped in after the first look is refused as well.
copy_user_file() {
  local src="$1" dest="$2"
  if [ ! -f "$src" ] || [ -L "$src" ]; then die "not a regular file: $src"; fi
  exec 3<"$src" || die "cannot open $src"
  if [ ! -f /dev/fd/3 ] || [ "$(fd_owner 3)" != "$USER_UID" ]; then
    exec 3<&-
    die "not a regular file of user id $USER_UID: $src"
  fi
  cat <&3 >"$dest"
  exec 3<&-
}

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum -- "$1" | cut -d' ' -f1
  else
    shasum -a 256 -- "$1" | cut -d' ' -f1
  fi
}

# Whether process $1 is the installed core started from the run directory.
# After "install" replaced the core file, the running one no longer is that
# file; its command line still names it.
is_core_process() {
  local pid="$1"
  if [ -d /proc ] && [ -e "/proc/$pid" ]; then
    local exe
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || return 1
    [ "$exe" = "$CORE" ] && return 0
    local -a argv=()
    mapfile -d '' -t argv <"/proc/$pid/cmdline" 2>/dev/null || return 1
    [ "${#argv[@]}" -ge 3 ] && [ "${argv[0]}" = "$CORE" ] && [ "${argv[1]}" = "-d" ] && [ "${argv[2]}" = "$RUN_DIR" ]
  else
    local command
    command="$(ps -p "$pid" -o command= 2>/dev/null)" || return 1
    [ "${command#"$CORE -d $RUN_DIR "}" != "$command" ]
  fi
}

# The pid of the running core, when the pid file names one.
running_pid() {
  [ -f "$PID_FILE" ] || return 1
  local pid
  pid="$(cat "$PID_FILE")"
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] || return 1
  is_core_process "$pid" || return 1
  echo "$pid"
}

stop_core() {
  local pid i
  if pid="$(running_pid)"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      is_core_process "$pid" || break
      sleep 0.1
    done
    if is_core_process "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 20; i++)); do
        is_core_process "$pid" || break
        sleep 0.1
      done
    fi
  fi
  rm -f -- "$PID_FILE"
}

# The core reads only the root-owned copy in the run directory, never the
# user's writable directory, and is started in a session of its own with no
# input, so it outlives this script and the caller's terminal.
do_start() {
  resolve_user
  core_trusted || die "no trusted core at $CORE"
  mkdir -p -- "$RUN_DIR"
  chown 0:0 -- "$RUN_DIR"
  chmod 0700 -- "$RUN_DIR"
  local staged="$RUN_DIR/config.yaml.new"
  copy_user_file "$DATA_DIR/config.yaml" "$staged"
  stop_core
  mv -f -- "$staged" "$RUN_DIR/config.yaml"
  local -a detach=(nohup)
  command -v setsid >/dev/null 2>&1 && detach=(setsid nohup)
  env -i PATH="$PATH" "${detach[@]}" "$CORE" -d "$RUN_DIR" -f "$RUN_DIR/config.yaml" \
    </dev/null >>"$RUN_DIR/mihomo.log" 2>&1 &
  local pid=$! i
  echo "$pid" >"$PID_FILE.new"
  mv -f -- "$PID_FILE.new" "$PID_FILE"
  # Returns once the launchers have handed over to the core, so a "stop" or
  # "status" right after this one finds it.
  for ((i = 0; i < 20; i++)); do
    is_core_process "$pid" && break
    sleep 0.1
  done
}

do_status() {
  running_pid >/dev/null
}

# The digest is taken of the root-owned copy, the file that is put in place,
# so the user's file changing after the check cannot slip in another core.
do_install() {
  local want="$1"
  [[ "$want" =~ ^[0-9a-f]{64}$ ]] || usage
  resolve_user
  INSTALL_TMP="$(mktemp "$SCRIPT_DIR/.mihomo.XXXXXX")"
  trap 'rm -f -- "$INSTALL_TMP"' EXIT
  copy_user_file "$DATA_DIR/runtimes/runtime.staged" "$INSTALL_TMP"
  local got
  got="$(sha256_of "$INSTALL_TMP")"
  [ "$got" = "$want" ] || die "checksum mismatch: expected $want, got $got"
  chown 0:0 -- "$INSTALL_TMP"
  chmod 0755 -- "$INSTALL_TMP"
  mv -f -- "$INSTALL_TMP" "$CORE"
  trap - EXIT
}

if [ "$#" -lt 2 ] || [ "$1" != "-m" ]; then usage; fi
action="$2"
shift 2
case "$action" in
  start | stop | status) [ "$#" -eq 0 ] || usage ;;
  install) [ "$#" -eq 1 ] || usage ;;
  *) usage ;;
esac
[ "$(id -u)" = 0 ] || die "must run as root"

case "$action" in
  start) do_start ;;
  stop) stop_core ;;
  status) do_status ;;
  install) do_install "$1" ;;
esac
