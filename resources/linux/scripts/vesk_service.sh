#!/bin/bash
# Vesk's privileged service script. Run as root, as
#   /bin/bash vesk_service.sh -m start|stop|status
#   /bin/bash vesk_service.sh -m install SHA256
#   /bin/bash vesk_service.sh -m stop-all     (root itself: the package's removal)
# Every action but stop-all concerns the core of one account: the one that
# asked, whose id sudo sets in SUDO_UID and pkexec in PKEXEC_UID.
#
# Each account has a core of its own, cores/UID/mihomo, which only an
# "install" for that account writes: what one account installs never
# changes what another runs. "start" runs that core as the account, with
# only the network capabilities a TUN device needs, on config.yaml in the
# account's data directory, which the core opens itself with the account's
# rights; root never opens a file in the account's directories.
#
# The core's whole life is one cgroup: a transient systemd service where
# systemd runs (systemd starts it, owns its cgroup and ends all of it), else
# a cgroup of this script's own in the cgroup v2 hierarchy. Status and stop
# look at that cgroup alone, so nothing the core does (threads that outlive
# its main thread, descendants in sessions of their own, descriptors handed
# to other processes) and no copy of the core file that an account runs
# itself changes what they see. Without a cgroup v2 hierarchy the core does
# not start.
#
# Exit codes: 0 done; 3 "status": the core does not run; 2 usage; 4 the
# action failed, with the reason on standard error. sudo itself exits 1
# when it refuses, so a refusal never reads as a failed action, and a
# failed action never makes the application open the set-up prompt.
#
# Every action holds the account's lock in the run directory while it
# changes anything, so two actions of one account never interleave; every
# wait of root's own has a deadline that no account can extend.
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
CORE_CAPS=(CAP_NET_ADMIN CAP_NET_BIND_SERVICE)
# Largest staged core that "install" copies; the application downloads no
# larger one.
MAX_CORE_BYTES=$((128 * 1024 * 1024))
# The core's log starts afresh past this size; one previous log is kept.
MAX_LOG_BYTES=$((10 * 1024 * 1024))
EXIT_USAGE=2
EXIT_NOT_RUNNING=3
EXIT_FAILED=4
# Tenths of a second "stop" waits after asking the core to end, and after
# ending it hard.
STOP_WAIT_TENTHS=50
KILL_WAIT_TENTHS=20
# Tenths of a second "start" waits for its launcher to become the core.
LAUNCH_WAIT_TENTHS=50
# Seconds an action waits for another action of the same account to end;
# below the application's 30 s limit on sudo, so it hears this script's
# reason, not a time-out.
LOCK_WAIT_SECONDS=20
# Seconds root waits for the staged core to come through the pipe.
READ_SECONDS=60
# Seconds one request to systemd may take.
SYSTEMD_SECONDS=15

die() {
  echo "vesk_service: $*" >&2
  exit "$EXIT_FAILED"
}

usage() {
  echo "usage: $0 -m start|stop|status" >&2
  echo "       $0 -m install SHA256" >&2
  exit "$EXIT_USAGE"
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
# The one core all accounts shared before each had its own; any install
# removes it.
SHARED_CORE="$STATE_DIR/mihomo"
# Root-owned; holds per account a pid file, a lock, a log and the account's
# own working directory for the core.
RUN_DIR="$STATE_DIR/run"
# This installation's id, made at its first start. Every cgroup and unit
# name carries it: the cgroup tree is the machine's (or a container's
# without a cgroup namespace of its own), so two installations, or one seen
# from two mount namespaces, are told apart by their state directory alone.
INSTANCE_FILE="$STATE_DIR/instance"
# Made by the package's removal: from then on nothing starts or installs.
REMOVING_FILE="$STATE_DIR/removing"

# --- The account ------------------------------------------------------------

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

# Sets USER_UID (from $1, else the invoking id) and the account's paths
# here: its core, pid file, lock, log and working directory. Needs no
# account entry, so that the core of an account removed since can still be
# stopped.
resolve_uid() {
  USER_UID="${1:-$(invoking_uid)}"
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

# The core is run from a file only root can have written: a regular
# executable (not a link) owned by root, not group or other writable.
core_trusted() {
  if [ ! -f "$CORE" ] || [ -L "$CORE" ] || [ ! -x "$CORE" ]; then return 1; fi
  [ "$(stat -L -c %u -- "$CORE")" = 0 ] || return 1
  local mode
  mode="$(stat -L -c %a -- "$CORE")"
  (((8#$mode & 8#022) == 0))
}

refuse_while_removing() {
  [ ! -e "$REMOVING_FILE" ] || die "the package is being removed"
}

# --- Files ------------------------------------------------------------------

# A root-owned directory that only root can add entries to.
ensure_root_dir() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -d "$1" ]; }; then die "not a directory: $1"; fi
  mkdir -p -- "$1"
  chown 0:0 -- "$1"
  chmod 0755 -- "$1"
}

# Holds the account's lock until the script exits. Children that outlive
# the script close it (LOCK_FD), or they would hold it on.
take_lock() {
  ensure_root_dir "$STATE_DIR"
  ensure_root_dir "$RUN_DIR"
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

# Writes "PID UID" to the pid file: readable by all, so the application
# knows a core of its account was started.
write_pid_file() {
  local new
  new="$(mktemp "$RUN_DIR/.$USER_UID.pid.XXXXXX")"
  echo "$1 $USER_UID" >"$new"
  chmod 0644 -- "$new"
  mv -f -- "$new" "$PID_FILE"
}

# Sets INSTANCE, "vesk-" and the installation's id. With "make", an
# installation that has none gets one; link() makes it once, whichever
# account's start comes first. Fails when there is none.
resolve_instance() {
  local id="" new
  if [ -f "$INSTANCE_FILE" ] && [ ! -L "$INSTANCE_FILE" ]; then read -r id <"$INSTANCE_FILE" || true; fi
  if [ -z "$id" ] && [ "${1:-}" = make ]; then
    ensure_root_dir "$STATE_DIR"
    new="$(mktemp "$STATE_DIR/.instance.XXXXXX")"
    od -An -N6 -tx1 /dev/urandom | tr -d ' \n' >"$new"
    echo >>"$new"
    chmod 0644 -- "$new"
    ln -T -- "$new" "$INSTANCE_FILE" 2>/dev/null || true
    rm -f -- "$new"
    read -r id <"$INSTANCE_FILE" || true
  fi
  [ -n "$id" ] || return 1
  [[ "$id" =~ ^[0-9a-f]{12}$ ]] || die "not an installation id: $INSTANCE_FILE"
  INSTANCE="vesk-$id"
}

# --- The core's cgroup --------------------------------------------------------

# Where the kernel's cgroup v2 hierarchy is mounted (also the "unified" one
# of a hybrid layout), if it is.
cgroup2_mount() {
  awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") { print $5; exit } break } }' \
    /proc/self/mountinfo
}

# A request to systemd, within SYSTEMD_SECONDS; asked up to three times,
# since systemd does not answer while it re-executes itself.
systemd_ask() {
  local try
  for try in 1 2 3; do
    if timeout -s KILL "$SYSTEMD_SECONDS" "$@"; then return 0; fi
    [ "$try" = 3 ] || sleep 0.5
  done
  return 1
}

# Sets CGROUP_KIND and the account's cgroups:
# - "systemd": UNIT, the account's transient service, and CORE_CGROUP, its
#   cgroup while it has one (empty otherwise);
# - "own": ACCOUNT_CGROUP, in which CORE_CGROUP holds the core and all it
#   starts and LOG_CGROUP the root process that writes its log;
# - empty: no cgroup v2 hierarchy, so no core can run.
# Needs INSTANCE; without one (nothing was ever started) it sets nothing.
resolve_cgroup() {
  CGROUP_KIND="" UNIT="" CGROUP_ROOT="" ACCOUNT_CGROUP="" CORE_CGROUP="" LOG_CGROUP=""
  [ -n "${INSTANCE:-}" ] || return 0
  CGROUP_ROOT="$(cgroup2_mount)"
  [ -n "$CGROUP_ROOT" ] && [ -f "$CGROUP_ROOT/cgroup.procs" ] || return 0
  if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null && command -v systemctl >/dev/null; then
    CGROUP_KIND=systemd
    UNIT="$INSTANCE-core-$USER_UID.service"
    local path
    if path="$(systemd_ask systemctl show --property=ControlGroup --value -- "$UNIT" 2>/dev/null)"; then
      [ -z "$path" ] || CORE_CGROUP="$CGROUP_ROOT$path"
    elif [ -d "$CGROUP_ROOT/system.slice/$UNIT" ]; then
      CORE_CGROUP="$CGROUP_ROOT/system.slice/$UNIT"
    else
      die "systemd does not answer about $UNIT; try again"
    fi
    return 0
  fi
  CGROUP_KIND=own
  ACCOUNT_CGROUP="$CGROUP_ROOT/$INSTANCE/$USER_UID"
  CORE_CGROUP="$ACCOUNT_CGROUP/core"
  LOG_CGROUP="$ACCOUNT_CGROUP/log"
}

# Whether cgroup $1 (and its descendants) holds a process.
populated() {
  [ -n "$1" ] && grep -qx 'populated 1' "$1/cgroup.events" 2>/dev/null
}

core_running() { populated "$CORE_CGROUP"; }

# Waits up to $2 tenths of a second for cgroup $1 to hold no process.
wait_empty() {
  local i
  for ((i = 0; i < $2; i++)); do
    populated "$1" || return 0
    sleep 0.1
  done
  ! populated "$1"
}

# Ends every process of cgroup $1 and its descendants at once, also one
# forked meanwhile.
kill_cgroup() {
  [ -d "$1" ] || return 0
  if [ -f "$1/cgroup.kill" ]; then
    echo 1 >"$1/cgroup.kill" 2>/dev/null || true
    return 0
  fi
  # Kernels before 5.14: signal what is listed until none is left.
  local pids dir
  for dir in "$1" "$1"/*/; do
    pids="$(cat -- "${dir%/}/cgroup.procs" 2>/dev/null || true)"
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  done
}

# Asks every process of cgroup $1 to end.
term_cgroup() {
  local pids
  pids="$(cat -- "$1/cgroup.procs" 2>/dev/null || true)"
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -TERM $pids 2>/dev/null || true
}

# --- Stopping ---------------------------------------------------------------

# Ends the account's core and everything it started: asks them, then ends
# them hard. Fails, naming what still runs, when any of it is left.
stop_core() {
  case "$CGROUP_KIND" in
    systemd) stop_unit ;;
    own) stop_own_cgroup ;;
  esac
  rm -f -- "$PID_FILE"
}

# ActiveState of the account's unit ("inactive" when systemd has none).
unit_state() {
  systemd_ask systemctl show --property=ActiveState --value -- "$UNIT" 2>/dev/null
}

stop_unit() {
  # systemd asks, waits TimeoutStopSec, then ends the whole cgroup; a start
  # it has not carried out yet is cancelled.
  local try state
  for try in 1 2 3; do
    timeout -s KILL "$SYSTEMD_SECONDS" systemctl stop -- "$UNIT" >/dev/null 2>&1 || true
    state="$(unit_state)" || state=""
    case "$state" in inactive | failed) break ;; esac
    [ "$try" = 3 ] || sleep 0.5
  done
  # While systemd does not answer, its cgroup is ended here.
  if [ -n "$CORE_CGROUP" ] && ! wait_empty "$CORE_CGROUP" "$KILL_WAIT_TENTHS"; then
    kill_cgroup "$CORE_CGROUP"
    wait_empty "$CORE_CGROUP" "$KILL_WAIT_TENTHS" ||
      die "processes of the core of user id $USER_UID still run in $UNIT: $(paste -sd' ' "$CORE_CGROUP/cgroup.procs")"
  fi
  if [ -n "$CORE_CGROUP" ]; then rm -f -- "$PID_FILE"; fi
  # systemd takes a moment to see that the unit's processes are gone.
  for try in 1 2 3 4 5; do
    case "$state" in inactive | failed) break ;; esac
    sleep 0.5
    state="$(unit_state)" || state=""
  done
  timeout -s KILL "$SYSTEMD_SECONDS" systemctl reset-failed -- "$UNIT" >/dev/null 2>&1 || true
  case "$state" in
    inactive | failed) ;;
    "") die "systemd does not answer whether $UNIT stopped; try again" ;;
    *) die "$UNIT is still $state" ;;
  esac
}

stop_own_cgroup() {
  [ -d "$ACCOUNT_CGROUP" ] || return 0
  term_cgroup "$CORE_CGROUP"
  wait_empty "$CORE_CGROUP" "$STOP_WAIT_TENTHS" || true
  # The log writer ends once the core's output closes, unless some other
  # process holds it; so does nothing else of the account's cgroup.
  wait_empty "$ACCOUNT_CGROUP" 5 || kill_cgroup "$ACCOUNT_CGROUP"
  wait_empty "$ACCOUNT_CGROUP" "$KILL_WAIT_TENTHS" ||
    die "processes of the core of user id $USER_UID still run: $(cat -- "$CORE_CGROUP/cgroup.procs" \
      "$LOG_CGROUP/cgroup.procs" 2>/dev/null | paste -sd' ')"
  rmdir -- "$CORE_CGROUP" "$LOG_CGROUP" 2>/dev/null || true
  rmdir -- "$ACCOUNT_CGROUP" 2>/dev/null || true
  rmdir -- "${ACCOUNT_CGROUP%/*}" 2>/dev/null || true
}

# --- Starting ---------------------------------------------------------------

start_unit() {
  local out
  if ! out="$(timeout -s KILL "$SYSTEMD_SECONDS" systemd-run --quiet --collect --unit="$UNIT" \
    --description="Vesk proxy core of user id $USER_UID" \
    --property=Type=exec --property=User="$USER_UID" --property=Group="$USER_GID" \
    --property=AmbientCapabilities="${CORE_CAPS[*]}" --property=CapabilityBoundingSet="${CORE_CAPS[*]}" \
    --property=NoNewPrivileges=yes --property=KillMode=control-group \
    --property=TimeoutStopSec=5 --property=SendSIGKILL=yes \
    --property=StandardInput=null --property=StandardOutput=journal --property=StandardError=journal \
    --property=SyslogIdentifier="vesk-core-$USER_UID" --property=WorkingDirectory="$WORK_DIR" \
    -- "$CORE" -d "$WORK_DIR" -f "$DATA_DIR/config.yaml" 2>&1 </dev/null)"; then
    out="systemd did not start the core: ${out:-systemd-run gave no answer within $SYSTEMD_SECONDS s}"
    # Whatever systemd made of it before it refused, nothing of it stays.
    local left
    left="$( (resolve_cgroup && stop_core) 2>&1)" || die "$out; ${left#vesk_service: }"
    die "$out"
  fi
  local pid
  pid="$(systemd_ask systemctl show --property=MainPID --value -- "$UNIT")" || pid=""
  resolve_cgroup
  if ! [[ "$pid" =~ ^[1-9][0-9]*$ ]] || ! core_running; then
    stop_core
    die "the core of user id $USER_UID ended as it started; see: journalctl -u $UNIT"
  fi
  write_pid_file "$pid"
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

# Whether process $1 has ended (its threads may still run).
is_zombie() {
  local rest
  read -r rest <"/proc/$1/stat" 2>/dev/null || return 1
  rest="${rest##*) }"
  [ "${rest:0:1}" = Z ]
}

# The cgroup (a path below the hierarchy's root) that process $1 is in.
cgroup_of() {
  local line
  line="$(grep -m1 '^0::' "/proc/$1/cgroup" 2>/dev/null)" || return 1
  echo "${line#0::}"
}

start_own_cgroup() {
  mkdir -p -- "$CORE_CGROUP" "$LOG_CGROUP" ||
    die "cannot make the core's cgroup $ACCOUNT_CGROUP"
  # While it starts the log writer and the core, this script stands in the
  # account's cgroup, so each is born inside it and none can be left
  # outside, however slowly it comes up; then it steps back.
  local home
  home="$(cgroup_of $$)" || die "cannot read this script's cgroup"
  echo "$$" >"$LOG_CGROUP/cgroup.procs" || die "cannot enter the core's cgroup $LOG_CGROUP"
  [ ! -L "$LOG_FILE" ] || rm -f -- "$LOG_FILE"
  exec {LOG_FD}> >(exec setsid /bin/bash -c "$LOG_WRITER" vesk-log "$LOG_FILE" "$MAX_LOG_BYTES" \
    >/dev/null 2>&1 {LOCK_FD}>&-)
  local caps
  caps="$(printf ',+%s' "${CORE_CAPS[@]#CAP_}" | tr '[:upper:]' '[:lower:]')"
  # The launcher enters the core's cgroup first; setsid in a process that
  # leads no group does not fork, so the core keeps the launcher's pid.
  (echo "$BASHPID" >"$CORE_CGROUP/cgroup.procs" &&
    exec env -i PATH="$PATH" setsid setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups \
      --inh-caps="-all$caps" --ambient-caps="-all$caps" --bounding-set="-all$caps" --no-new-privs \
      -- "$CORE" -d "$WORK_DIR" -f "$DATA_DIR/config.yaml") \
    </dev/null >&"$LOG_FD" 2>&1 {LOG_FD}>&- {LOCK_FD}>&- &
  local pid=$!
  exec {LOG_FD}>&-
  echo "$$" >"$CGROUP_ROOT$home/cgroup.procs" 2>/dev/null || echo "$$" >"$CGROUP_ROOT/cgroup.procs"
  write_pid_file "$pid"
  # Returns once the launcher has become the core, so that the core's pid
  # is the pid file's. A core whose main thread has already ended while its
  # other threads run shows no executable, but is the core all the same.
  local i exe
  for ((i = 0; i < LAUNCH_WAIT_TENTHS; i++)); do
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || exe=""
    [ "$exe" != "$CORE" ] || return 0
    [ -e "/proc/$pid" ] || break
    if [ -z "$exe" ] && is_zombie "$pid"; then
      core_running && return 0
      break
    fi
    sleep 0.1
  done
  stop_core
  if [ -e "/proc/$pid" ]; then die "the core of user id $USER_UID did not start within $((LAUNCH_WAIT_TENTHS / 10)) s"; fi
  die "the core of user id $USER_UID did not start; see $LOG_FILE"
}

do_start() {
  resolve_uid
  take_lock
  refuse_while_removing
  resolve_account
  core_trusted || die "no trusted core at $CORE; install it first"
  resolve_instance make
  resolve_cgroup
  [ -n "$CGROUP_KIND" ] || die "the core needs a cgroup v2 hierarchy, and none is mounted"
  stop_core
  ensure_work_dir
  case "$CGROUP_KIND" in
    systemd) start_unit ;;
    own) start_own_cgroup ;;
  esac
}

do_status() {
  resolve_uid
  resolve_instance || exit "$EXIT_NOT_RUNNING"
  resolve_cgroup
  core_running || exit "$EXIT_NOT_RUNNING"
}

do_stop() {
  resolve_uid
  take_lock
  if resolve_instance; then
    resolve_cgroup
    stop_core
  fi
  rm -f -- "$PID_FILE"
}

# The ids of the accounts that may have a core here: those with a pid file,
# a lock, a core, or a cgroup or unit of this installation.
known_uids() {
  local path
  for path in "$RUN_DIR"/*.pid "$RUN_DIR"/*.lock "$CORES_DIR"/*; do
    path="${path##*/}"
    echo "${path%.*}"
  done
  [ -n "${INSTANCE:-}" ] || return 0
  local mount
  mount="$(cgroup2_mount)"
  if [ -n "$mount" ] && [ -d "$mount/$INSTANCE" ]; then
    for path in "$mount/$INSTANCE"/*/; do
      path="${path%/}"
      echo "${path##*/}"
    done
  fi
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemd_ask systemctl list-units --all --plain --no-legend "$INSTANCE-core-*.service" 2>/dev/null |
      sed -n "s/^$INSTANCE-core-\([0-9]*\)\.service .*/\1/p"
  fi
}

# Stops every account's core, each under that account's lock, and names
# those it could not end.
do_stop_all() {
  [ -z "${SUDO_UID:-}${PKEXEC_UID:-}" ] || die "stop-all is root's own"
  resolve_instance || INSTANCE=""
  local uid left=()
  for uid in $(known_uids | grep -x '[0-9][0-9]*' | sort -un); do
    (
      resolve_uid "$uid"
      take_lock
      if [ -n "$INSTANCE" ]; then
        resolve_cgroup
        stop_core
      fi
      rm -f -- "$PID_FILE"
    ) || left+=("$uid")
  done
  ((${#left[@]} == 0)) || die "the cores of these user ids may still run: ${left[*]}"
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
  refuse_while_removing
  resolve_account
  local staged="$DATA_DIR/runtimes/runtime.staged"
  ensure_root_dir "$STATE_DIR"
  ensure_root_dir "$CORES_DIR"
  ensure_root_dir "$CORE_DIR"
  INSTALL_TMP="$(mktemp -d "$CORE_DIR/.install.XXXXXX")"
  trap 'rm -rf -- "$INSTALL_TMP"' EXIT
  local copy="$INSTALL_TMP/mihomo"
  # Before the lock: the reader is the account's, and however it holds the
  # pipe, root's side ends at its deadline and no other action waits.
  timeout -s KILL "$READ_SECONDS" setpriv --reuid="$USER_UID" --regid="$USER_GID" --init-groups \
    --inh-caps=-all --bounding-set=-all --no-new-privs -- \
    /bin/bash -c "$READ_STAGED" vesk-read "$staged" "$MAX_CORE_BYTES" |
    timeout -s KILL "$READ_SECONDS" head -c "$((MAX_CORE_BYTES + 1))" >"$copy" || die "cannot read $staged"
  [ "$(stat -c %s -- "$copy")" -le "$MAX_CORE_BYTES" ] || die "larger than $MAX_CORE_BYTES bytes: $staged"
  local got
  got="$(sha256_of "$copy")"
  [ "$got" = "$want" ] || die "checksum mismatch: expected $want, got $got"
  chown 0:0 -- "$copy"
  chmod 0755 -- "$copy"
  take_lock
  refuse_while_removing
  mv -f -- "$copy" "$CORE"
  rm -f -- "$SHARED_CORE"
}

main() {
  if [ "$#" -lt 2 ] || [ "$1" != "-m" ]; then usage; fi
  local action="$2"
  shift 2
  case "$action" in
    start | stop | status | stop-all) [ "$#" -eq 0 ] || usage ;;
    install) [ "$#" -eq 1 ] || usage ;;
    *) usage ;;
  esac
  [ "$(id -u)" = 0 ] || die "must run as root"

  case "$action" in
    start) do_start ;;
    stop) do_stop ;;
    status) do_status ;;
    stop-all) do_stop_all ;;
    install) do_install "$1" ;;
  esac
}

# Sourced by a test, it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
