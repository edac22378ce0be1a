#!/bin/bash
# Vesk's privileged service script. Run as root, as
#   /bin/bash vesk_service.sh -m start|stop|status
#   /bin/bash vesk_service.sh -m install SHA256
# Every action concerns the core of one account: the one that asked, whose
# id sudo sets in SUDO_UID and pkexec in PKEXEC_UID.
#
# "start" runs the installed core as that account, with only the network
# capabilities a TUN device needs, on config.yaml in the account's data
# directory, which the core opens itself with the account's rights; root
# never opens a file in the account's directories. The core runs in a
# session and process group of its own. "status" exits 0 when that
# account's core runs and 3 when it does not (sudo exits 1 when it refuses,
# so a refusal never reads as "not running"); "stop" ends the core and
# everything in its session and exits 0 only once they are gone. "install"
# has the account's staged core read with the account's rights into a pipe,
# which root writes into a root-owned directory; it checks that copy's
# SHA-256 and puts that same copy in place.
#
# Every path comes from where this script lies. Set up from a build tree it
# lies in /usr/local/libexec/vesk, with the core and the run directory
# beside it; installed by the package it lies in /usr/libexec/vesk, and the
# core and the run directory are in /var/lib/vesk. ROOT, the part of the
# script's directory before either (empty when installed there), comes in
# front of those and of the account's home, so an installation under a test
# root stays inside that root. Nothing is taken from the caller's
# environment but the invoking id.
set -euo pipefail
umask 077
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

# What the core may do beyond an ordinary process of the account.
CORE_CAPS="+net_admin,+net_bind_service"
# Largest staged core that "install" copies.
MAX_CORE_BYTES=$((256 * 1024 * 1024))
# The core's log starts afresh past this size; one previous log is kept.
MAX_LOG_BYTES=$((10 * 1024 * 1024))
# "status" when the account's core does not run.
EXIT_NOT_RUNNING=3
# Tenths of a second "stop" waits after asking the core to end, and after
# ending it hard.
STOP_WAIT_TENTHS=50
KILL_WAIT_TENTHS=20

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
  */usr/local/libexec/vesk)
    ROOT="${SCRIPT_DIR%/usr/local/libexec/vesk}"
    STATE_DIR="$SCRIPT_DIR"
    ;;
  */usr/libexec/vesk)
    ROOT="${SCRIPT_DIR%/usr/libexec/vesk}"
    STATE_DIR="$ROOT/var/lib/vesk"
    ;;
  *)
    ROOT=""
    STATE_DIR="$SCRIPT_DIR"
    ;;
esac
CORE="$STATE_DIR/mihomo"
# Root-owned; holds per account a pid file, a log and the account's own
# working directory for the core.
RUN_DIR="$STATE_DIR/run"

# The core is run from a file only root can have written: a regular
# executable (not a link) owned by root, not group or other writable.
core_trusted() {
  if [ ! -f "$CORE" ] || [ -L "$CORE" ] || [ ! -x "$CORE" ]; then return 1; fi
  [ "$(stat -L -c %u -- "$CORE")" = 0 ] || return 1
  local mode
  mode="$(stat -L -c %a -- "$CORE")"
  (((8#$mode & 8#022) == 0))
}

# The account that asked: sudo sets SUDO_UID and pkexec PKEXEC_UID, and
# neither can be set by that account through them. Root itself otherwise.
invoking_uid() {
  local id
  for id in "${SUDO_UID:-}" "${PKEXEC_UID:-}"; do
    if [[ "$id" =~ ^[0-9]+$ ]]; then
      echo "$id"
      return
    fi
  done
  id -u
}

# Sets USER_UID, USER_GID, DATA_DIR (the account's "mihomo" directory) and
# the per-account paths under the run directory.
resolve_user() {
  USER_UID="$(invoking_uid)"
  local entry home
  entry="$(getent passwd "$USER_UID")" || die "no account for user id $USER_UID"
  USER_GID="$(cut -d: -f4 <<<"$entry")"
  home="$(cut -d: -f6 <<<"$entry")"
  [[ "$USER_GID" =~ ^[0-9]+$ ]] || die "no group for user id $USER_UID"
  case "$home" in
    /*) ;;
    *) die "no home directory for user id $USER_UID" ;;
  esac
  DATA_DIR="$ROOT$home/.local/share/app.vesk.client/mihomo"
  PID_FILE="$RUN_DIR/$USER_UID.pid"
  LOG_FILE="$RUN_DIR/$USER_UID.log"
  WORK_DIR="$RUN_DIR/$USER_UID"
}

# The directory of the core and the run directory, root-owned, that only
# root can add entries to.
ensure_state_dir() {
  if [ -L "$STATE_DIR" ] || { [ -e "$STATE_DIR" ] && [ ! -d "$STATE_DIR" ]; }; then die "not a directory: $STATE_DIR"; fi
  mkdir -p -- "$STATE_DIR"
  chown 0:0 -- "$STATE_DIR"
  chmod 0755 -- "$STATE_DIR"
}

ensure_run_dir() {
  ensure_state_dir
  if [ -L "$RUN_DIR" ] || { [ -e "$RUN_DIR" ] && [ ! -d "$RUN_DIR" ]; }; then die "not a directory: $RUN_DIR"; fi
  mkdir -p -- "$RUN_DIR"
  chown 0:0 -- "$RUN_DIR"
  chmod 0755 -- "$RUN_DIR"
}

# The core's working directory, the account's own, inside the run directory.
ensure_work_dir() {
  if [ -L "$WORK_DIR" ] || { [ -e "$WORK_DIR" ] && [ ! -d "$WORK_DIR" ]; }; then rm -rf -- "$WORK_DIR"; fi
  mkdir -p -- "$WORK_DIR"
  chown -h "$USER_UID:$USER_GID" -- "$WORK_DIR"
  chmod 0700 -- "$WORK_DIR"
}

# Whether process $1 is the installed core running as account $2. The
# executable identifies it (also once "install" replaced the file, when the
# link reads "... (deleted)"); its command line is the account's to shape
# and is never looked at.
is_core_process() {
  local pid="$1" uid="$2" exe
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || return 1
  [ "$exe" = "$CORE" ] || [ "$exe" = "$CORE (deleted)" ] || return 1
  local key real rest
  while read -r key real rest; do
    if [ "$key" = "Uid:" ]; then
      [ "$real" = "$uid" ]
      return
    fi
  done <"/proc/$pid/status"
  return 1
}

# The pid of this account's running core, when its pid file names one.
running_pid() {
  [ -f "$PID_FILE" ] && [ ! -L "$PID_FILE" ] || return 1
  local pid uid
  read -r pid uid <"$PID_FILE" || true
  [[ "$pid" =~ ^[1-9][0-9]*$ ]] && [ "$uid" = "$USER_UID" ] || return 1
  is_core_process "$pid" "$USER_UID" || return 1
  echo "$pid"
}

# The processes of the core with pid $1 and everything it started: those
# in its session whose real uid is the account's. None when pid $1 now
# belongs to another process (the session can only outlive its leader
# while a member lives, so its id is not reused before then).
core_session() {
  local core="$1" entry sid uid rest
  if [ -e "/proc/$core" ] && ! is_core_process "$core" "$USER_UID" && ! is_zombie_of_account "$core"; then return 0; fi
  for entry in /proc/[0-9]*; do
    # Fields after the command name: state ppid pgrp session.
    read -r rest <"$entry/stat" 2>/dev/null || continue
    rest="${rest##*) }"
    read -r _ _ _ sid _ <<<"$rest"
    [ "$sid" = "$core" ] || continue
    uid="$(awk '$1 == "Uid:" { print $2; exit }' "$entry/status" 2>/dev/null)" || continue
    [ "$uid" = "$USER_UID" ] && echo "${entry#/proc/}"
  done
}

is_zombie_of_account() {
  local rest
  read -r rest <"/proc/$1/stat" 2>/dev/null || return 1
  rest="${rest##*) }"
  [ "${rest:0:1}" = Z ] && [ "$(awk '$1 == "Uid:" { print $2; exit }' "/proc/$1/status" 2>/dev/null)" = "$USER_UID" ]
}

# Sends signal $2 to the core's process group and to every process of its
# session, and waits up to $3 tenths of a second for them to be gone.
signal_session() {
  local core="$1" signal="$2" pids now deadline
  # Microseconds, whatever the locale's decimal sign.
  deadline=$((${EPOCHREALTIME//[!0-9]/} + $3 * 100000))
  for (( ; ; )); do
    pids="$(core_session "$core")"
    [ -n "$pids" ] || return 0
    now=${EPOCHREALTIME//[!0-9]/}
    ((now < deadline)) || break
    # The group at once (a fork between listing and signalling stays in it),
    # then each member, also one that moved to another group.
    kill "-$signal" -- "-$core" 2>/dev/null || true
    # shellcheck disable=SC2086
    kill "-$signal" -- $pids 2>/dev/null || true
    sleep 0.1
  done
  [ -z "$(core_session "$core")" ]
}

# Ends this account's core and all it started: asks them, then ends them
# hard. Fails, naming the core, when any of them still runs after that.
stop_core() {
  local pid uid
  if [ -f "$PID_FILE" ] && [ ! -L "$PID_FILE" ]; then
    read -r pid uid <"$PID_FILE" || true
    if [[ "$pid" =~ ^[1-9][0-9]*$ ]] && [ "$uid" = "$USER_UID" ]; then
      if ! signal_session "$pid" TERM "$STOP_WAIT_TENTHS"; then
        signal_session "$pid" KILL "$KILL_WAIT_TENTHS" ||
          die "the core process $pid of user id $USER_UID or a process it started is still running"
      fi
    fi
  fi
  rm -f -- "$PID_FILE"
}

# Copies its input to the log $1, starting a fresh log (the previous one
# kept as $1.1) whenever $1 reaches $2 bytes. head -c reads no more than it
# writes, so nothing is lost at a switch, and unbuffered it writes what it
# reads at once. Ends when its input does.
# shellcheck disable=SC2016
LOG_WRITER='
trap "" HUP
log="$1" max="$2"
while :; do
  size="$(stat -c %s -- "$log" 2>/dev/null || echo 0)"
  if [ "$size" -ge "$max" ]; then
    mv -f -- "$log" "$log.1"
    size=0
  fi
  stdbuf -o0 head -c "$((max - size))" >>"$log" || exit 1
  [ "$(stat -c %s -- "$log")" -ge "$max" ] || exit 0
done
'

# The core runs as the account with the TUN capabilities only, in a session
# and process group of its own (setsid in a process that leads no group
# does not fork, so the group's id is the core's pid) with no input, so it
# outlives this script and the caller's terminal. Its output goes through a
# pipe to a root process that writes the root-owned log and bounds it.
do_start() {
  resolve_user
  core_trusted || die "no trusted core at $CORE"
  ensure_run_dir
  stop_core
  ensure_work_dir
  [ ! -L "$LOG_FILE" ] || rm -f -- "$LOG_FILE"
  exec {log_fd}> >(exec setsid /bin/bash -c "$LOG_WRITER" vesk-log "$LOG_FILE" "$MAX_LOG_BYTES" >/dev/null 2>&1)
  env -i PATH="$PATH" setsid setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups \
    --inh-caps="-all,$CORE_CAPS" --ambient-caps="-all,$CORE_CAPS" --bounding-set="-all,$CORE_CAPS" \
    --no-new-privs -- "$CORE" -d "$WORK_DIR" -f "$DATA_DIR/config.yaml" \
    </dev/null >&"$log_fd" 2>&1 {log_fd}>&- &
  local pid=$! i
  exec {log_fd}>&-
  echo "$pid $USER_UID" >"$PID_FILE.new"
  chmod 0644 -- "$PID_FILE.new"
  mv -f -- "$PID_FILE.new" "$PID_FILE"
  # Returns once the launchers have handed over to the core, so a "stop" or
  # "status" right after this one finds it.
  for ((i = 0; i < 20; i++)); do
    is_core_process "$pid" "$USER_UID" && break
    sleep 0.1
  done
  # Stop ends the core's session by its id, so it must be the core's pid.
  local rest sid
  if read -r rest <"/proc/$pid/stat" 2>/dev/null; then
    rest="${rest##*) }"
    read -r _ _ _ sid _ <<<"$rest"
    if [ "$sid" != "$pid" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      rm -f -- "$PID_FILE"
      die "the core did not start in a session of its own"
    fi
  fi
}

do_status() {
  resolve_user
  running_pid >/dev/null || exit "$EXIT_NOT_RUNNING"
}

do_stop() {
  resolve_user
  stop_core
}

sha256_of() { sha256sum -- "$1" | cut -d' ' -f1; }

# The staged core is read with the account's rights (that process checks
# it is a plain file of sane size, and holds nothing but the pipe it
# writes to); root writes what comes through the pipe into a fresh
# root-owned directory, hashes that copy and puts that same copy in place.
# shellcheck disable=SC2016
READ_STAGED='
f="$1" max="$2"
if [ -L "$f" ] || [ ! -f "$f" ]; then echo "not a regular file: $f" >&2; exit 1; fi
[ "$(stat -c %s -- "$f")" -le "$max" ] || { echo "larger than $max bytes: $f" >&2; exit 1; }
exec cat -- "$f"
'

do_install() {
  local want="$1"
  [[ "$want" =~ ^[0-9a-f]{64}$ ]] || usage
  resolve_user
  local staged="$DATA_DIR/runtimes/runtime.staged"
  ensure_state_dir
  INSTALL_TMP="$(mktemp -d "$STATE_DIR/.install.XXXXXX")"
  trap 'rm -rf -- "$INSTALL_TMP"' EXIT
  local copy="$INSTALL_TMP/mihomo"
  timeout 120 setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups \
    --inh-caps=-all --bounding-set=-all --no-new-privs -- \
    /bin/bash -c "$READ_STAGED" vesk-read "$staged" "$MAX_CORE_BYTES" |
    head -c "$((MAX_CORE_BYTES + 1))" >"$copy" || die "cannot read $staged"
  [ "$(stat -c %s -- "$copy")" -le "$MAX_CORE_BYTES" ] || die "larger than $MAX_CORE_BYTES bytes: $staged"
  local got
  got="$(sha256_of "$copy")"
  [ "$got" = "$want" ] || die "checksum mismatch: expected $want, got $got"
  chown 0:0 -- "$copy"
  chmod 0755 -- "$copy"
  mv -f -- "$copy" "$CORE"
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
  stop) do_stop ;;
  status) do_status ;;
  install) do_install "$1" ;;
esac
