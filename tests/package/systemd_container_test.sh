#!/usr/bin/env bash
# The Debian package's privileged path where systemd is PID 1, as on every
# Debian desktop: the package installed by dpkg in a container booted by
# systemd-nspawn on an overlay of this machine's root, two accounts set up
# as pkexec runs the package's helper, and the service script's start, stop
# and status run by each account through the real sudo. Once on the
# machine's hybrid cgroup layout, once on the unified one.
#   systemd_container_test.sh BUILD_DIR FAKE_CORE
# BUILD_DIR is the build tree the .deb is made from; FAKE_CORE the stand-in
# core the accounts install and run. Skips (77) without root, without
# systemd-nspawn, or when no container boots. Everything the container
# writes goes to a tmpfs in a private mount namespace; the container has no
# network but its own loopback and is stopped by its process id on every
# way out.
# As given, the script checks that it can run and enters a mount namespace
# of its own (--namespaced); there it builds the .deb, boots each container
# and, through nsenter, runs itself inside as root (--inside LAYOUT),
# counting the lines that prints.
set -euo pipefail
self=$(realpath "${BASH_SOURCE[0]}")

# ---- inside the container: the scenario. Prints a line "ok: ..." or
# "FAIL: ..." for every check and "[LAYOUT] N passed, N failed" at its end.
share=/vesk-test script=/usr/libexec/vesk/vesk_service.sh setup=/usr/libexec/vesk/vesk-setup
state=/var/lib/vesk
declare -A port=([vesk-a]=7811 [vesk-b]=7812)
uid_of() { id -u "$1"; }
# The installation's unit for account $1 (empty before a first start).
unit_of() {
  local id
  id=$(cat "$state/instance" 2>/dev/null) || return 0
  echo "vesk-$id-core-$(uid_of "$1").service"
}
# The last 20 lines of the journal of account $1's unit, but for those
# systemd writes on every re-execution about transient units it has
# collected.
journal_of() {
  local unit
  unit=$(unit_of "$1")
  [ -n "$unit" ] || return 0
  journalctl -u "$unit" -n 20 --no-pager -o short-monotonic 2>&1 |
    grep -v -e '^-- No entries --' -e 'Failed to open /run/systemd/transient/' || true
}
# The notes of the check, what the last action printed, and the journal
# of its account's unit (as it was when the action ran, where that was
# kept in $tmp/last.journal).
explain() {
  local note
  for note in "${notes[@]}"; do echo "    $note"; done
  [ -n "$last" ] || return 0
  echo "    after: $last (exit $rc)"
  sed -n '1,6s/^/    | /p' "$tmp/last.err"
  [ -n "$last_account" ] || return 0
  if [ ! -f "$tmp/last.journal" ]; then journal_of "$last_account" >"$tmp/last.journal"; fi
  sed 's/^/    journal| /' "$tmp/last.journal"
  return 0
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: [$layout] $what"
  else
    failed=$((failed + 1))
    echo "FAIL: [$layout] $what"
    explain
  fi
  notes=()
  rm -f "$tmp/last.journal"
}
# act NAME ACTION: the service script's ACTION for account NAME as the
# account runs it, through sudo; sets rc, its stderr in $tmp/last.err.
act() {
  last="$1 $2" last_account=$1 rc=0
  runuser -u "$1" -- sudo -n /bin/bash "$script" -m "$2" >"$tmp/last.out" 2>"$tmp/last.err" || rc=$?
}
# The live processes whose real uid is account $1's (this container runs
# no other process of it); a zombie has ended, whether reaped yet or not.
processes_of() {
  grep -H -e '^State:' -e '^Uid:' /proc/[0-9]*/status 2>/dev/null |
    awk -F: -v uid="$(uid_of "$1")" '{
      split($1, path, "/"); split($3, value, /[ \t]+/)
      if ($2 == "State") state[path[3]] = value[2]
      else if (value[2] == uid && state[path[3]] != "Z") print path[3]
    }'
}
count_of() { processes_of "$1" | wc -l; }
none_of() { [ "$(count_of "$1")" -eq 0 ]; }
# The pid of the fake core that answers account $1's control API, or
# nothing; waits up to 5 s for it to listen once started.
answering() {
  local i pid
  for ((i = 0; i < 50; i++)); do
    pid=$(curl -s -m 2 -o /dev/null -D - -H 'Authorization: Bearer s' "http://127.0.0.1:${port[$1]}/version" |
      tr -d '\r' | awk -F': ' 'tolower($1) == "x-fake-core-pid" { print $2 }')
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}
answers() { [ -n "$(answering "$1")" ]; }
# The first value of field $2 in process $1's status.
field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null; }
# The last action exited $1.
exited() { [ "$rc" = "$1" ]; }
# Account $1 has one process, the core that answers on its port.
one_core() { [ "$(count_of "$1")" -eq 1 ] && [ "$(answering "$1")" = "$(processes_of "$1")" ]; }
# Process $1 has ended (a zombie that awaits its reaping too).
ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# Process $1 is in the cgroup of unit $2.
in_unit() {
  local line
  line=$(grep '^0::' "/proc/$1/cgroup" 2>/dev/null) && [ -n "$2" ] && [[ "$line" == */"$2" ]]
}
both_answer() { answers vesk-a && answers vesk-b; }
# Account $1's status exits $2.
status_is() { act "$1" status; exited "$2"; }

inside() {
  layout=$1
  tmp=$(mktemp -d)
  passed=0 failed=0 last='' last_account='' rc=0 notes=()

  # ---- installation and set-up
  DEBIAN_FRONTEND=noninteractive dpkg -i "$share/vesk.deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
  check "dpkg installed the package" test "$(dpkg-query -W -f='${Status}' vesk)" = "install ok installed"
  local cgroup2
  cgroup2=$(findmnt -n -t cgroup2 -o TARGET | head -n1)
  case $layout in
    hybrid) check "the container has the hybrid cgroup layout (cgroup2 at $cgroup2)" test "$cgroup2" = /sys/fs/cgroup/unified ;;
    unified) check "the container has the unified cgroup layout (cgroup2 at $cgroup2)" test "$cgroup2" = /sys/fs/cgroup ;;
  esac
  local sha name uid data
  sha=$(sha256sum <"$share/vesk_fake_proxy_core" | cut -d' ' -f1)
  for name in vesk-a vesk-b; do
    useradd -m -U -s /bin/bash "$name"
    uid=$(uid_of "$name")
    data=$(getent passwd "$name" | cut -d: -f6)/.local/share/app.vesk.client/mihomo
    runuser -u "$name" -- mkdir -p "$data/runtimes"
    runuser -u "$name" -- cp "$share/vesk_fake_proxy_core" "$data/runtimes/runtime.staged"
    printf '%s\n' 'mode: rule' "external-controller: 127.0.0.1:${port[$name]}" 'secret: s' \
      'proxies:' '  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}' |
      runuser -u "$name" -- tee "$data/config.yaml" >/dev/null
    last="$name setup" last_account=$name rc=0
    PKEXEC_UID=$uid "$setup" setup status >"$tmp/last.out" 2>"$tmp/last.err" || rc=$?
    check "the helper's set-up of $name writes its sudoers fragment, status not running (exit $rc)" \
      test -f "/etc/sudoers.d/vesk-vpn-$uid" -a "$rc" = 3
    last="$name install" last_account=$name rc=0
    PKEXEC_UID=$uid "$setup" install "$sha" >"$tmp/last.out" 2>"$tmp/last.err" || rc=$?
    check "the helper installs the staged core of $name (exit $rc)" exited 0
  done
  local a_uid b_uid
  a_uid=$(uid_of vesk-a) b_uid=$(uid_of vesk-b)

  # ---- one account's core: start, what it runs as, status, stop
  act vesk-a start
  check "start exits 0 (exit $rc)" exited 0
  local pid
  pid=$(answering vesk-a)
  check "the core answers on the account's control port${pid:+ (pid $pid)}" test -n "$pid"
  check "status of the running core exits 0" status_is vesk-a 0
  if [ -n "$pid" ]; then
    local unit_name
    unit_name=$(unit_of vesk-a)
    check "the core runs in the unit ${unit_name:-vesk-ID-core-$a_uid.service} ($(grep '^0::' "/proc/$pid/cgroup"))" \
      in_unit "$pid" "$unit_name"
    check "the core runs as the account ($(field "$pid" Uid) / $(field "$pid" Gid))" \
      test "$(field "$pid" Uid)" = "$a_uid" -a "$(field "$pid" Gid)" = "$(id -g vesk-a)"
    check "the core has CAP_NET_ADMIN and CAP_NET_BIND_SERVICE only (CapEff $(field "$pid" CapEff))" \
      test "$(field "$pid" CapEff)" = 0000000000001400
    check "the core's bounding set holds those two alone (CapBnd $(field "$pid" CapBnd))" \
      test "$(field "$pid" CapBnd)" = 0000000000001400
    check "the core runs with no new privileges (NoNewPrivs $(field "$pid" NoNewPrivs))" \
      test "$(field "$pid" NoNewPrivs)" = 1
  fi
  act vesk-a stop
  check "stop exits 0 (exit $rc)" exited 0
  check "no process of the account is left after stop" none_of vesk-a
  check "status after stop exits 3" status_is vesk-a 3

  # ---- two accounts apart
  act vesk-a start
  act vesk-b start
  check "the second account's core starts (exit $rc)" exited 0
  local a_pid b_pid
  a_pid=$(answering vesk-a) b_pid=$(answering vesk-b)
  check "both cores answer, each on its own port (pids ${a_pid:-none} and ${b_pid:-none})" \
    test -n "$a_pid" -a -n "$b_pid" -a "$a_pid" != "$b_pid"
  act vesk-b stop
  check "the second account's stop exits 0 (exit $rc)" exited 0
  check "the second account's stop leaves the first one's core running" test "$(answering vesk-a)" = "$a_pid"
  check "the second account's status then exits 3" status_is vesk-b 3
  check "the second account's status leaves the first one's core running" test "$(answering vesk-a)" = "$a_pid"
  check "the first account's status exits 0" status_is vesk-a 0

  # ---- six starts at once
  local i rcs=() starts=()
  for i in 1 2 3 4 5 6; do
    runuser -u vesk-a -- sudo -n /bin/bash "$script" -m start >/dev/null 2>"$tmp/start.$i.err" &
    starts+=($!)
  done
  for i in "${!starts[@]}"; do
    rc=0
    wait "${starts[$i]}" || rc=$?
    rcs+=("$rc")
  done
  last='vesk-a start' last_account=vesk-a rc=${rcs[5]}
  cp "$tmp/start.6.err" "$tmp/last.err"
  check "six starts at once each exit 0 (${rcs[*]})" test "${rcs[*]}" = "0 0 0 0 0 0"
  check "six starts at once end with one core, which answers ($(count_of vesk-a) processes)" one_core vesk-a

  # ---- stop and start, again and again
  local bad=''
  for ((i = 1; i <= 20; i++)); do
    act vesk-a stop
    if [ "$rc" != 0 ] || ! none_of vesk-a; then
      bad="round $i: stop exited $rc, $(count_of vesk-a) processes left"
      break
    fi
    act vesk-a start
    if [ "$rc" != 0 ] || [ "$(count_of vesk-a)" -ne 1 ]; then
      bad="round $i: start exited $rc, $(count_of vesk-a) processes"
      break
    fi
  done
  check "20 rounds of stop and start${bad:+ ($bad)}" test -z "$bad"
  check "after them one core runs and answers" one_core vesk-a
  check "and status exits 0" status_is vesk-a 0

  # ---- a child of the core in a session of its own
  local run_dir="$state/run/$a_uid" child=''
  act vesk-a stop
  if [ ! -d "$run_dir" ]; then install -d -o vesk-a -g vesk-a -m 0700 "$run_dir"; fi
  echo '{"forkChild": "ownSession"}' | runuser -u vesk-a -- tee "$run_dir/fake-core-knobs.json" >/dev/null
  rm -f "$run_dir/child.pid"
  act vesk-a start
  for ((i = 0; i < 50; i++)); do
    child=$(cat "$run_dir/child.pid" 2>/dev/null || true)
    [ -n "$child" ] && break
    sleep 0.1
  done
  check "the core with the knob forks a child in a session of its own (${child:-none})" \
    test -n "$child" -a "$(awk '{ print $6 }' "/proc/${child:-0}/stat" 2>/dev/null)" = "$child"
  act vesk-a stop
  check "stop exits 0 with that child (exit $rc)" exited 0
  check "stop ends the core's child in its own session" ended "${child:-0}"
  check "no process of the account is left" none_of vesk-a
  rm -f "$run_dir/fake-core-knobs.json" "$run_dir/child.pid"

  # ---- a start that systemd refuses: the account's unit masked
  local unit reason
  unit=$(unit_of vesk-a)
  check "the installation has an id in $state/instance (${unit:-none})" test -n "$unit"
  if [ -n "$unit" ]; then
    check "systemctl masks $unit" systemctl mask --quiet "$unit" 2>/dev/null
    # What systemd says to a start of that unit, past its last ": ".
    reason=$(systemd-run --quiet --unit="$unit" /bin/true 2>&1 >/dev/null || true)
    reason=${reason##*: }
    act vesk-a start
    check "a start that systemd refuses exits 4 (exit $rc)" exited 4
    check "its stderr carries systemd's reason ($reason)" grep -qF -- "$reason" "$tmp/last.err"
    check "it leaves no core" none_of vesk-a
    check "it leaves no pid file" test ! -e "$state/run/$a_uid.pid"
    systemctl unmask --quiet "$unit"
    act vesk-a start
    check "once unmasked, start exits 0 (exit $rc)" exited 0
    check "and the core answers" answers vesk-a
  fi

  # ---- starts while PID 1 re-executes
  act vesk-a stop
  (while :; do systemctl daemon-reexec >/dev/null 2>&1; sleep 0.2; done) &
  local reexec=$! started=0 refused=0 wrong_rc=''
  for ((i = 1; i <= 12; i++)); do
    act vesk-a start
    local start_rc=$rc first
    first=$(head -n1 "$tmp/last.err")
    cp "$tmp/last.err" "$tmp/start.err"
    act vesk-a status
    if [ "$start_rc" = 0 ]; then
      if [ "$rc" = 0 ] && [ "$(count_of vesk-a)" -eq 1 ]; then
        started=$((started + 1))
      else
        notes+=("start $i exited 0, status $rc, $(count_of vesk-a) processes")
        cp "$tmp/start.err" "$tmp/wrong.err"
        journal_of vesk-a >"$tmp/wrong.journal"
        wrong_rc=$start_rc
      fi
    elif none_of vesk-a && [ ! -e "$state/run/$a_uid.pid" ]; then
      refused=$((refused + 1))
    else
      notes+=("start $i exited $start_rc ($first), left $(count_of vesk-a) processes$([ -e "$state/run/$a_uid.pid" ] && echo ' and the pid file')")
      cp "$tmp/start.err" "$tmp/wrong.err"
      journal_of vesk-a >"$tmp/wrong.journal"
      wrong_rc=$start_rc
    fi
  done
  kill "$reexec"
  wait "$reexec" 2>/dev/null || true
  systemctl is-system-running --wait >/dev/null 2>&1 || true
  if [ "${#notes[@]}" -gt 0 ]; then
    last='vesk-a start, the last wrong one' rc=$wrong_rc
    cp "$tmp/wrong.err" "$tmp/last.err"
    cp "$tmp/wrong.journal" "$tmp/last.journal"
  fi
  check "12 starts during daemon-reexec: $started with a running core, $refused refused with nothing left" \
    test "${#notes[@]}" -eq 0
  act vesk-a stop
  check "then stop exits 0 (exit $rc)" exited 0
  check "and leaves no process of the account" none_of vesk-a

  # ---- the caller's session ends while the core runs
  local session=vesk-test-session.scope members='' path
  last='vesk-a start' last_account=vesk-a rc=0
  systemd-run --quiet --scope --unit="$session" runuser -u vesk-a -- \
    sudo -n /bin/bash "$script" -m start >"$tmp/last.out" 2>"$tmp/last.err" || rc=$?
  check "start from within a login session's scope exits 0 (exit $rc)" exited 0
  a_pid=$(answering vesk-a)
  path=$(systemctl show -P ControlGroup "$session" 2>/dev/null || true)
  if [ -n "$path" ] && [ -f "$cgroup2$path/cgroup.procs" ]; then
    members=$(while read -r pid; do
      echo "$pid($(field "$pid" Uid) $(cat "/proc/$pid/comm" 2>/dev/null))"
    done <"$cgroup2$path/cgroup.procs" | paste -sd' ')
  fi
  check "nothing of the core is left in the session's scope${members:+ (left: $members)}" test -z "$members"
  systemctl stop "$session" >/dev/null 2>&1 || true
  check "the core runs on and answers once the session is stopped" test -n "$a_pid" -a "$(answering vesk-a)" = "$a_pid"
  act vesk-a stop
  check "stop still ends it (exit $rc)" exited 0
  check "no process of the account is left" none_of vesk-a

  # ---- removal and purge with both cores running
  act vesk-a start
  act vesk-b start
  check "both cores answer before the removal" both_answer
  last='dpkg -r vesk' last_account='' rc=0
  DEBIAN_FRONTEND=noninteractive dpkg -r vesk >"$tmp/last.err" 2>&1 || rc=$?
  check "dpkg removes the package (exit $rc)" exited 0
  check "no process of the first account is left" none_of vesk-a
  check "no process of the second account is left" none_of vesk-b
  check "the removal takes the accounts' sudoers fragments" \
    test ! -e "/etc/sudoers.d/vesk-vpn-$a_uid" -a ! -e "/etc/sudoers.d/vesk-vpn-$b_uid"
  local units
  units=$(systemctl list-units --all --plain --no-legend 'vesk-*core-*' | awk '{ print $1 }' | paste -sd' ')
  check "no unit of the package is left${units:+ (left: $units)}" test -z "$units"
  last='dpkg --purge vesk' rc=0
  DEBIAN_FRONTEND=noninteractive dpkg --purge vesk >"$tmp/last.err" 2>&1 || rc=$?
  check "dpkg purges the package (exit $rc)" exited 0
  check "the purge removes $state" test ! -e "$state"

  rm -rf "$tmp"
  echo "[$layout] $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

if [ "${1:-}" = --inside ]; then
  set +e
  inside "$2"
  exit
fi

skip() {
  echo "skip: $*"
  exit 77
}
if [ "${1:-}" != --namespaced ]; then
  [ "$#" -eq 2 ] || { echo "usage: $0 BUILD_DIR FAKE_CORE" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace and a container)"
  command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (Debian's systemd-container)"
  exec unshare -m --propagation private -- /bin/bash "$self" --namespaced "$@"
fi
shift
build=$(realpath "$1")
fake_core=$(realpath "$2")

work=$(mktemp -d /tmp/vesk-nspawn-XXXXXX)
nspawn_pid='' init_pid='' inner_pid='' inner_rc='' tail_pid=''
alive() { [ -n "$1" ] && [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
# wait_gone PID TENTHS: waits up to TENTHS tenths of a second for PID to end.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  ! alive "$1"
}
# Ends the scenario's nsenter and its child in the container, if they
# still run, and sets inner_rc. That child gone, nsenter never waits for
# it: systemd stops every process at shutdown, and nsenter stops with a
# child that stops.
end_inner() {
  [ -n "$inner_pid" ] || return 0
  if alive "$inner_pid"; then
    local children=()
    read -ra children < <(cat "/proc/$inner_pid/task/"*/children 2>/dev/null) || true
    kill -KILL "${children[@]}" "$inner_pid" 2>/dev/null || true
  fi
  inner_rc=0
  wait "$inner_pid" 2>/dev/null || inner_rc=$?
  inner_pid=''
}
# Stops the container: a poweroff from inside, then nspawn's own halt, then
# the end of its PID namespace with its init.
stop_container() {
  end_inner
  [ -n "$nspawn_pid" ] || return 0
  local asked=0
  if alive "$init_pid" && timeout 10 nsenter -t "$init_pid" -a systemctl poweroff --no-block >/dev/null 2>&1; then
    asked=200
  fi
  if ! wait_gone "$nspawn_pid" "$asked"; then
    [ "$asked" = 0 ] || echo "the container did not power off within 20 s; halting it through systemd-nspawn"
    kill -TERM "$nspawn_pid" 2>/dev/null || true
  fi
  if ! wait_gone "$nspawn_pid" 100; then
    echo "the container did not halt; killing its init and systemd-nspawn"
    if alive "$init_pid"; then kill -KILL "$init_pid" 2>/dev/null || true; fi
    kill -KILL "$nspawn_pid" 2>/dev/null || true
  fi
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid='' init_pid=''
}
unmount_root() {
  local dir
  for dir in "$work/root/merged" "$work/root"; do
    if mountpoint -q "$dir"; then umount "$dir" 2>/dev/null || umount -l "$dir"; fi
  done
}
cleanup() {
  set +e
  stop_container
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi
  unmount_root
  if mountpoint -q /run; then umount -l /run; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
mkdir -m 0755 "$work/share"
cp "$(ls "$work"/cpack/vesk_*.deb)" "$work/share/vesk.deb"
install -m 0755 "$fake_core" "$work/share/vesk_fake_proxy_core"
install -m 0644 "$self" "$work/share/systemd_container_test.sh"
chmod 0644 "$work/share/vesk.deb"
# What systemd-nspawn keeps in /run (its locks, its mounts to propagate)
# stays in this namespace.
mount -t tmpfs -o mode=0755 tmpfs /run

# boot LAYOUT: a container on a fresh overlay of the root; sets init_pid,
# or says why it did not boot and fails.
boot() {
  local layout=$1 i child children=() state='' layout_env=(-u SYSTEMD_NSPAWN_UNIFIED_HIERARCHY) ours
  [ "$layout" = unified ] && layout_env=(SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1)
  mkdir -p "$work/root"
  mount -t tmpfs -o mode=0755 tmpfs "$work/root"
  mkdir "$work/root/upper" "$work/root/work" "$work/root/merged"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/root/upper,workdir=$work/root/work" "$work/root/merged"
  env "${layout_env[@]}" systemd-nspawn -D "$work/root/merged" --boot --register=no --keep-unit \
    --private-network -M "vesk-test-$layout" --bind-ro="$work/share:/vesk-test" \
    </dev/null >"$work/nspawn-$layout.log" 2>&1 &
  nspawn_pid=$!
  # The container's init: the child of systemd-nspawn in a PID namespace of
  # its own that runs systemd.
  ours=$(readlink /proc/self/ns/pid)
  for ((i = 0; i < 300; i++)); do
    if [ -n "$init_pid" ] || ! alive "$nspawn_pid"; then break; fi
    read -ra children < <(cat "/proc/$nspawn_pid/task/"*/children 2>/dev/null) || true
    for child in "${children[@]}"; do
      [ "$(readlink "/proc/$child/ns/pid" 2>/dev/null)" != "$ours" ] &&
        [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && init_pid=$child
    done
    [ -n "$init_pid" ] || sleep 0.1
  done
  # Up to a minute for its start-up to end.
  local deadline=$((SECONDS + 60))
  while [ -n "$init_pid" ] && [ "$SECONDS" -lt "$deadline" ]; do
    state=$(timeout $((deadline - SECONDS + 1)) nsenter -t "$init_pid" -a \
      systemctl is-system-running --wait 2>/dev/null || true)
    case $state in running | degraded | maintenance | stopping) break ;; esac
    alive "$init_pid" || break
    sleep 0.5
  done
  case $state in
    running | degraded) return 0 ;;
  esac
  echo "the container did not boot (${init_pid:+its init $init_pid }${state:-no state}); systemd-nspawn said:"
  tail -n 15 "$work/nspawn-$layout.log" | sed 's/^/    /'
  return 1
}

passed=0 failed=0 rounds=0
for layout in hybrid unified; do
  echo "== $layout cgroup layout"
  if [ "$layout" = hybrid ] && [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" != cgroup2fs ]; then
    echo "skip: the hybrid layout (this machine has no cgroup2 at /sys/fs/cgroup/unified to give a container)"
    continue
  fi
  if ! boot "$layout"; then
    echo "skip: the $layout layout (no container boots with it here)"
    stop_container
    unmount_root
    continue
  fi
  rounds=$((rounds + 1))
  # In the background, so that a signal's trap runs at once, and shown as
  # it comes.
  nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/bash /vesk-test/systemd_container_test.sh --inside "$layout" >"$work/inside-$layout.log" 2>&1 &
  inner_pid=$!
  tail -n +1 -f --pid="$inner_pid" "$work/inside-$layout.log" &
  tail_pid=$!
  for ((i = 0; i < 1700; i++)); do
    alive "$inner_pid" || break
    sleep 0.1
  done
  alive "$inner_pid" && echo "the scenario in the container still runs after 170 s; ending it"
  end_inner
  wait "$tail_pid" || true
  tail_pid=''
  passed=$((passed + $(grep -c '^ok: ' "$work/inside-$layout.log" || true)))
  failed=$((failed + $(grep -c '^FAIL: ' "$work/inside-$layout.log" || true)))
  if ! grep -qE "^\[$layout\] [0-9]+ passed, [0-9]+ failed\$" "$work/inside-$layout.log"; then
    failed=$((failed + 1))
    echo "FAIL: [$layout] the scenario in the container ran to its end (exit $inner_rc)"
  fi
  stop_container
  unmount_root
done
[ "$rounds" -gt 0 ] || skip "no container boots here"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
