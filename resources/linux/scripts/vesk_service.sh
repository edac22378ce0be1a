#!/bin/bash
# Vesk's privileged service script. Run as root, as
#   /bin/bash vesk_service.sh -m start|stop|status
#   /bin/bash vesk_service.sh -m install SHA256
# Every action concerns the core of one account: the one that asked, whose
# id sudo sets in SUDO_UID and pkexec in PKEXEC_UID.
#
# Each account has a core of its own, cores/UID/mihomo, which only an
# "install" for that account writes: what one account installs never
# changes what another runs. "start" runs that core as the account, with
# only the network capabilities a TUN device needs, on config.yaml in the
# account's data directory, which the core opens itself with the account's
# rights; root never opens a file in the account's directories. The core
# runs in a cgroup of its own where the system has cgroup v2 (a transient
# systemd scope where systemd runs, else a cgroup of this script's), and in
# a session and process group of its own. "status" exits 0 when that
# account's core runs and 3 when it does not (sudo exits 1 when it refuses,
# so a refusal never reads as "not running"); "stop" ends the core and
# everything it started and exits 0 only once they are gone. "install" has
# the account's staged core read with the account's rights into a pipe,
# which root writes into a root-owned directory; it checks that copy's
# SHA-256 and puts that same copy in place as the account's core.
#
# Every action holds the account's lock in the run directory for its whole
# run, so two actions of one account never interleave.
#
# Every path comes from where this script lies. Set up from a build tree it
# lies in /usr/local/libexec/vesk, with the cores and the run directory
# beside it; installed by the package it lies in /usr/libexec/vesk, and the
# cores and the run directory are in /var/lib/vesk. ROOT, the part of the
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
# Tenths of a second "start" waits for the launchers to hand over to the core.
LAUNCH_WAIT_TENTHS=50
# Seconds an action waits for another action of the same account to end;
# below the application's 30 s limit on sudo, so it hears this script's
# reason, not a time-out.
LOCK_WAIT_SECONDS=20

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
# Root-owned; one directory per account, holding that account's core.
CORES_DIR="$STATE_DIR/cores"
# The one core all accounts shared before each had its own: never run, but
# a core still running from it is recognised, so that stop ends it.
SHARED_CORE="$STATE_DIR/mihomo"
# Root-owned; holds per account a pid file, a lock, a log and the account's
# own working directory for the core.
RUN_DIR="$STATE_DIR/run"
# The name of this installation's cgroups and scopes: "vesk" for the
# system's. The cgroup tree is one for the whole machine, so an
# installation under a test root, or in a mount namespace of its own (whose
# /var/lib/vesk is not the system's), gets a name of its own, and the two
# never meet.
MOUNT_NS="$(readlink /proc/self/ns/mnt)"
if [ -z "$ROOT" ] && [ "$MOUNT_NS" = "$(readlink /proc/1/ns/mnt 2>/dev/null)" ]; then
  INSTANCE=vesk
else
  INSTANCE="vesk-$(printf '%s %s' "$MOUNT_NS" "$STATE_DIR" | sha256sum | cut -c1-12)"
fi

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

# Sets USER_UID and the account's paths here: its core, its pid file, lock,
# log and working directory. Needs no account entry, so that the core of an
# account removed since can still be stopped.
resolve_uid() {
  USER_UID="$(invoking_uid)"
  CORE_DIR="$CORES_DIR/$USER_UID"
  CORE="$CORE_DIR/mihomo"
  PID_FILE="$RUN_DIR/$USER_UID.pid"
  LOCK_FILE="$RUN_DIR/$USER_UID.lock"
  LOG_FILE="$RUN_DIR/$USER_UID.log"
  WORK_DIR="$RUN_DIR/$USER_UID"
}

# Sets USER_GID and DATA_DIR (the account's "mihomo" directory) from the
# account database.
resolve_account() {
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
}

# A root-owned directory that only root can add entries to.
ensure_root_dir() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -d "$1" ]; }; then die "not a directory: $1"; fi
  mkdir -p -- "$1"
  chown 0:0 -- "$1"
  chmod 0755 -- "$1"
}

ensure_run_dir() {
  ensure_root_dir "$STATE_DIR"
  ensure_root_dir "$RUN_DIR"
}

# Holds the account's lock until the script exits. Children that outlive
# the script close it (LOCK_FD), or they would hold it on.
take_lock() {
  ensure_run_dir
  [ ! -L "$LOCK_FILE" ] || rm -f -- "$LOCK_FILE"
  exec {LOCK_FD}>>"$LOCK_FILE"
  flock -w "$LOCK_WAIT_SECONDS" "$LOCK_FD" ||
    die "another action for user id $USER_UID still runs after $LOCK_WAIT_SECONDS s; try again"
}

# The core's working directory, the account's own, inside the run directory.
ensure_work_dir() {
  if [ -L "$WORK_DIR" ] || { [ -e "$WORK_DIR" ] && [ ! -d "$WORK_DIR" ]; }; then rm -rf -- "$WORK_DIR"; fi
  mkdir -p -- "$WORK_DIR"
  chown -h "$USER_UID:$USER_GID" -- "$WORK_DIR"
  chmod 0700 -- "$WORK_DIR"
}

# Field $2 of /proc/$1/status (its first value), or nothing.
status_field() {
  local key value rest
  while read -r key value rest; do
    if [ "$key" = "$2:" ]; then
      echo "$value"
      return
    fi
  done <"/proc/$1/status" 2>/dev/null || true
}

# Whether process $1 is this account's core running as account $2. The
# executable identifies it (also once "install" replaced the file, when the
# link reads "... (deleted)"); its command line is the account's to shape
# and is never looked at.
is_core_process() {
  local pid="$1" uid="$2" exe
  exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || return 1
  case "$exe" in
    "$CORE" | "$CORE (deleted)" | "$SHARED_CORE" | "$SHARED_CORE (deleted)") ;;
    *) return 1 ;;
  esac
  [ "$(status_field "$pid" Uid)" = "$uid" ]
}

# Every process of this account's core, however it was started: the
# processes whose executable is the account's core (or the shared core of
# earlier versions) and whose real uid is the account's. The paths are this
# script's own and hold no pattern characters.
account_cores() {
  local dir pid
  while read -r dir; do
    pid="${dir#/proc/}"
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    is_core_process "$pid" "$USER_UID" && echo "$pid"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$CORE" -o -lname "$CORE (deleted)" \
    -o -lname "$SHARED_CORE" -o -lname "$SHARED_CORE (deleted)" \) -printf '%h\n' 2>/dev/null)
  return 0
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

is_zombie_of_account() {
  local rest
  read -r rest <"/proc/$1/stat" 2>/dev/null || return 1
  rest="${rest##*) }"
  [ "${rest:0:1}" = Z ] && [ "$(status_field "$1" Uid)" = "$USER_UID" ]
}

# The processes of the core with pid $1 and everything it started: those
# in its session whose real uid is the account's. None when pid $1 now
# belongs to another process (the session can only outlive its leader
# while a member lives, so its id is not reused before then).
core_session() {
  local core="$1" entry sid rest
  if [ -e "/proc/$core" ] && ! is_core_process "$core" "$USER_UID" && ! is_zombie_of_account "$core"; then return 0; fi
  for entry in /proc/[0-9]*; do
    # Fields after the command name: state ppid pgrp session.
    read -r rest <"$entry/stat" 2>/dev/null || continue
    rest="${rest##*) }"
    read -r _ _ _ sid _ <<<"$rest"
    [ "$sid" = "$core" ] || continue
    [ "$(status_field "${entry#/proc/}" Uid)" = "$USER_UID" ] && echo "${entry#/proc/}"
  done
  return 0
}

# --- The account's cgroup -------------------------------------------------

# Where the kernel's cgroup v2 hierarchy is mounted, if it is.
cgroup2_mount() {
  awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") { print $5; exit } break } }' \
    /proc/self/mountinfo
}

# Sets CGROUP_KIND ("systemd", "own" or empty: the session rule alone),
# CGROUP_UNIT (the account's scope under systemd) and CGROUP_DIR (the
# account's cgroup, which may not exist yet).
resolve_cgroup() {
  CGROUP_KIND="" CGROUP_UNIT="" CGROUP_DIR="" CGROUP_PARENT=""
  local mount
  mount="$(cgroup2_mount)"
  [ -n "$mount" ] && [ -f "$mount/cgroup.procs" ] || return 0
  if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null; then
    # systemd owns the tree: the core gets a transient scope of its own.
    CGROUP_KIND=systemd
    CGROUP_UNIT="$INSTANCE-core-$USER_UID.scope"
    local path
    path="$(systemctl show --property=ControlGroup --value -- "$CGROUP_UNIT" 2>/dev/null || true)"
    [ -n "$path" ] && CGROUP_DIR="$mount$path"
    return 0
  fi
  CGROUP_PARENT="$mount/$INSTANCE"
  CGROUP_DIR="$CGROUP_PARENT/$USER_UID"
  if [ -d "$CGROUP_PARENT" ] || mkdir -- "$CGROUP_PARENT" 2>/dev/null; then
    chown 0:0 -- "$CGROUP_PARENT" 2>/dev/null || true
    chmod 0755 -- "$CGROUP_PARENT" 2>/dev/null || true
    CGROUP_KIND=own
  else
    CGROUP_PARENT="" CGROUP_DIR=""
  fi
}

cgroup_members() {
  [ -n "$CGROUP_DIR" ] && [ -f "$CGROUP_DIR/cgroup.procs" ] || return 0
  cat -- "$CGROUP_DIR/cgroup.procs" 2>/dev/null || true
}

# Removes the account's emptied cgroup (and the installation's parent once
# no account has one), or its finished scope.
remove_cgroup() {
  case "$CGROUP_KIND" in
    own)
      [ ! -d "$CGROUP_DIR" ] || rmdir -- "$CGROUP_DIR" 2>/dev/null || true
      rmdir -- "$CGROUP_PARENT" 2>/dev/null || true
      ;;
    systemd)
      systemctl stop -- "$CGROUP_UNIT" >/dev/null 2>&1 || true
      systemctl reset-failed -- "$CGROUP_UNIT" >/dev/null 2>&1 || true
      ;;
  esac
}

# --- Stopping ---------------------------------------------------------------

# Everything of this account's core that still runs: its cgroup, and the
# session of every core process of the account (the one its pid file names
# and any other), zombies left out.
core_members() {
  local leaders pid
  leaders="$(
    {
      [ -z "${1:-}" ] || echo "$1"
      account_cores
    } | sort -u
  )"
  {
    cgroup_members
    for pid in $leaders; do core_session "$pid"; done
  } | sort -u | while read -r pid; do
    [ -n "$pid" ] && ! is_zombie_of_account "$pid" && [ -e "/proc/$pid" ] && echo "$pid"
  done
  return 0
}

# Sends signal $2 to everything of the core (pid $1 from the pid file, or
# empty) and waits up to $3 tenths of a second for it to be gone.
signal_core() {
  local core="$1" signal="$2" pids pid now deadline
  # Microseconds, whatever the locale's decimal sign.
  deadline=$((${EPOCHREALTIME//[!0-9]/} + $3 * 100000))
  for (( ; ; )); do
    pids="$(core_members "$core")"
    [ -n "$pids" ] || return 0
    now=${EPOCHREALTIME//[!0-9]/}
    ((now < deadline)) || return 1
    # The cgroup ends all of its members at once, also one forked between
    # listing and signalling; so does the group of each leader.
    if [ "$signal" = KILL ] && [ -n "$CGROUP_DIR" ] && [ -f "$CGROUP_DIR/cgroup.kill" ]; then
      echo 1 >"$CGROUP_DIR/cgroup.kill" 2>/dev/null || true
    fi
    # The leader's group only while the leader itself is one of them, so a
    # pid the system has handed to another process is never signalled.
    if [ -n "$core" ] && grep -qx -- "$core" <<<"$pids"; then kill "-$signal" -- "-$core" 2>/dev/null || true; fi
    for pid in $pids; do kill "-$signal" -- "$pid" 2>/dev/null || true; done
    sleep 0.1
  done
}

# Ends this account's core and all it started: asks them, then ends them
# hard. Fails, naming what still runs, when any of it is left after that.
stop_core() {
  local pid="" uid
  if [ -f "$PID_FILE" ] && [ ! -L "$PID_FILE" ]; then
    read -r pid uid <"$PID_FILE" || true
    [[ "$pid" =~ ^[1-9][0-9]*$ ]] && [ "$uid" = "$USER_UID" ] || pid=""
  fi
  if ! signal_core "$pid" TERM "$STOP_WAIT_TENTHS"; then
    if ! signal_core "$pid" KILL "$KILL_WAIT_TENTHS"; then
      local left
      left="$(core_members "$pid" | tr '\n' ' ')"
      die "processes of the core of user id $USER_UID still run: ${left% }"
    fi
  fi
  remove_cgroup
  rm -f -- "$PID_FILE"
}

# --- Starting ---------------------------------------------------------------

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

# The words that run the core as the account with the TUN capabilities only.
core_command() {
  CORE_COMMAND=(setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups
    --inh-caps="-all,$CORE_CAPS" --ambient-caps="-all,$CORE_CAPS" --bounding-set="-all,$CORE_CAPS"
    --no-new-privs -- "$CORE" -d "$WORK_DIR" -f "$DATA_DIR/config.yaml")
}

# Runs the core in the background, in its cgroup where there is one, and
# sets CORE_PID. The launchers exec one another, so the pid is the core's;
# setsid in a process that leads no group does not fork, so the session's
# id is the core's pid too.
launch_core() {
  core_command
  case "$CGROUP_KIND" in
    systemd)
      (exec env -i PATH="$PATH" setsid systemd-run --scope --quiet --collect --unit="$CGROUP_UNIT" \
        --description="Vesk proxy core of user id $USER_UID" -- "${CORE_COMMAND[@]}") \
        </dev/null >&"$LOG_FD" 2>&1 {LOG_FD}>&- {LOCK_FD}>&- &
      ;;
    own)
      # With its parent: another account's stop may just have removed that.
      mkdir -p -- "$CGROUP_DIR"
      (echo "$BASHPID" >"$CGROUP_DIR/cgroup.procs" && exec env -i PATH="$PATH" setsid "${CORE_COMMAND[@]}") \
        </dev/null >&"$LOG_FD" 2>&1 {LOG_FD}>&- {LOCK_FD}>&- &
      ;;
    *)
      (exec env -i PATH="$PATH" setsid "${CORE_COMMAND[@]}") \
        </dev/null >&"$LOG_FD" 2>&1 {LOG_FD}>&- {LOCK_FD}>&- &
      ;;
  esac
  CORE_PID=$!
}

# Whether process $1 is in the account's cgroup (always, without one).
in_core_cgroup() {
  [ -n "$CGROUP_KIND" ] || return 0
  local line
  line="$(grep -m1 '^0::' "/proc/$1/cgroup" 2>/dev/null)" || return 1
  case "$CGROUP_KIND" in
    own) [ "${line%/"$INSTANCE"/"$USER_UID"}" != "$line" ] ;;
    systemd) [ "${line%/"$CGROUP_UNIT"}" != "$line" ] ;;
  esac
}

# The core's output goes through a pipe to a root process that writes the
# root-owned log and bounds it, started in a session of its own (so the end
# of sudo's terminal does not end it).
do_start() {
  resolve_uid
  take_lock
  resolve_account
  core_trusted || die "no trusted core at $CORE; install it first"
  resolve_cgroup
  stop_core
  resolve_cgroup
  ensure_work_dir
  [ ! -L "$LOG_FILE" ] || rm -f -- "$LOG_FILE"
  exec {LOG_FD}> >(exec setsid /bin/bash -c "$LOG_WRITER" vesk-log "$LOG_FILE" "$MAX_LOG_BYTES" \
    >/dev/null 2>&1 {LOCK_FD}>&-)
  launch_core
  exec {LOG_FD}>&-
  local pid="$CORE_PID" i new
  new="$(mktemp "$RUN_DIR/.$USER_UID.pid.XXXXXX")"
  echo "$pid $USER_UID" >"$new"
  chmod 0644 -- "$new"
  mv -f -- "$new" "$PID_FILE"
  # Returns once the launchers have handed over to the core, so a "stop" or
  # "status" right after this one finds it.
  for ((i = 0; i < LAUNCH_WAIT_TENTHS; i++)); do
    is_core_process "$pid" "$USER_UID" && break
    [ -e "/proc/$pid" ] || break
    sleep 0.1
  done
  # Stop ends the core by its session and its cgroup, so it must lead the
  # one and be in the other.
  local rest sid
  if read -r rest <"/proc/$pid/stat" 2>/dev/null; then
    rest="${rest##*) }"
    read -r _ _ _ sid _ <<<"$rest"
    if [ "$sid" != "$pid" ]; then
      stop_core
      die "the core did not start in a session of its own"
    fi
    if ! in_core_cgroup "$pid"; then
      stop_core
      die "the core did not start in its cgroup"
    fi
  fi
}

do_status() {
  resolve_uid
  take_lock
  running_pid >/dev/null || [ -n "$(account_cores)" ] || exit "$EXIT_NOT_RUNNING"
}

do_stop() {
  resolve_uid
  take_lock
  resolve_cgroup
  stop_core
}

# --- Installing -------------------------------------------------------------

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
  resolve_uid
  take_lock
  resolve_account
  local staged="$DATA_DIR/runtimes/runtime.staged"
  ensure_root_dir "$CORES_DIR"
  ensure_root_dir "$CORE_DIR"
  INSTALL_TMP="$(mktemp -d "$CORE_DIR/.install.XXXXXX")"
  trap 'rm -rf -- "$INSTALL_TMP"' EXIT
  local copy="$INSTALL_TMP/mihomo"
  timeout 120 setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups \
    --inh-caps=-all --bounding-set=-all --no-new-privs -- \
    /bin/bash -c "$READ_STAGED" vesk-read "$staged" "$MAX_CORE_BYTES" {LOCK_FD}>&- |
    head -c "$((MAX_CORE_BYTES + 1))" >"$copy" || die "cannot read $staged"
  [ "$(stat -c %s -- "$copy")" -le "$MAX_CORE_BYTES" ] || die "larger than $MAX_CORE_BYTES bytes: $staged"
  local got
  got="$(sha256_of "$copy")"
  [ "$got" = "$want" ] || die "checksum mismatch: expected $want, got $got"
  chown 0:0 -- "$copy"
  chmod 0755 -- "$copy"
  mv -f -- "$copy" "$CORE"
  # The shared core of earlier versions is no account's any more; a core
  # still running from it goes on until it is stopped.
  rm -f -- "$SHARED_CORE"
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
