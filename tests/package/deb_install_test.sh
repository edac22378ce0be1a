#!/usr/bin/env bash
# The Debian package installed by dpkg: the files, owners and modes it puts
# on the system, the polkit actions it declares as polkitd reads them and
# pkexec picks them (also among many other packages' actions), the set-up
# helper's start, stop and status, and what its removal and purge take away:
# the accounts' running cores (also while accounts start them again and
# again, and naming one that cannot be ended), the set-up helper's sudoers
# fragments and /var/lib/vesk.
# Run by CTest inside a private mount and network namespace (unshare -m -n):
#   deb_install_test.sh BUILD_DIR FAKE_CORE
# /usr, /etc and /var are overlays on a tmpfs here, so the installation (and
# dpkg's database, log and triggers, and the test's accounts) never reaches
# the machine; polkitd runs on a system bus of the test's own. FAKE_CORE is
# the stand-in core the accounts install and run.
set -euo pipefail
build=$(realpath "$1")
fake_core=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "needs root (mount namespace)"; exit 1; }

work=$(mktemp -d /tmp/vesk-deb-XXXXXX)
bus_pid='' polkit_pid=''
loop_pids=()
account_uids=()
# Files bound over cgroup files, and the ids of the installations whose
# cores ran (each has a cgroup tree in the machine's cgroup2 hierarchy that
# a core killed by the cleanup leaves behind), for the cleanup.
bound=() instances=()
cgroup2=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
# The processes of account $1 in this mount namespace, which only this test
# starts: other namespaces may give other accounts the same id.
namespace=$(readlink /proc/self/ns/mnt)
processes_of() {
  local dir
  for dir in /proc/[0-9]*; do
    [ "$(awk '$1 == "Uid:" { print $2 }' "$dir/status" 2>/dev/null)" = "$1" ] || continue
    [ "$(readlink "$dir/ns/mnt" 2>/dev/null)" = "$namespace" ] && echo "${dir#/proc/}"
  done
  return 0
}
cleanup() {
  local uid
  for uid in "${account_uids[@]}"; do
    # shellcheck disable=SC2046
    kill -KILL $(processes_of "$uid") 2>/dev/null || true
  done
  for pid in "${loop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$polkit_pid" ] && kill "$polkit_pid" 2>/dev/null
  for dir in "${bound[@]}"; do umount "$dir" || true; done
  for id in "${instances[@]}"; do
    if [ -z "$cgroup2" ] || [ ! -d "$cgroup2/vesk-$id" ]; then continue; fi
    for _ in $(seq 20); do grep -qx 'populated 0' "$cgroup2/vesk-$id/cgroup.events" && break; sleep 0.1; done
    find "$cgroup2/vesk-$id" -depth -type d -exec rmdir {} + 2>/dev/null || true
  done
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  for dir in /run/dbus /usr /etc /var "$work/layers"; do mountpoint -q "$dir" && umount -l "$dir"; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 passed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failures=$((failures + 1)); echo "FAIL: $what"; fi
}

(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/cpack/vesk_*.deb)
cp "$deb" "$work/vesk.deb"

mkdir "$work/layers"
mount -t tmpfs tmpfs "$work/layers"
for dir in /usr /etc /var; do
  name=${dir#/}
  mkdir -p "$work/layers/$name/upper" "$work/layers/$name/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/layers/$name/upper,workdir=$work/layers/$name/work" "$dir"
done

DEBIAN_FRONTEND=noninteractive dpkg -i "$work/vesk.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
check "dpkg installed the package" test "$(dpkg-query -W -f='${Status}' vesk)" = "install ok installed"
check "the installation went to the overlay" test -x "$work/layers/usr/upper/bin/vesk"

# path owner:group mode, for what the package installs.
expect=(
  "/usr/bin/vesk root:root 755"
  "/usr/libexec/vesk root:root 755"
  "/usr/libexec/vesk/vesk_service.sh root:root 755"
  "/usr/share/vesk/linux/scripts/vesk_service.sh root:root 755"
  "/usr/share/applications/app.vesk.client.desktop root:root 644"
  "/usr/share/metainfo/app.vesk.client.metainfo.xml root:root 644"
  "/usr/share/icons/hicolor/scalable/apps/app.vesk.client.svg root:root 644"
  "/usr/share/doc/vesk/copyright root:root 644"
  "/usr/share/doc/vesk/changelog.gz root:root 644"
  "/usr/share/man/man1/vesk.1.gz root:root 644"
)
for mode in global smart split; do
  for state in on off; do expect+=("/usr/share/vesk/tray/mode.$mode.$state.png root:root 644"); done
done
sizes=(16 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
  expect+=("/usr/share/icons/hicolor/${size}x${size}/apps/app.vesk.client.png root:root 644")
done
policy=/usr/share/polkit-1/actions/app.vesk.client.policy
dpkg -L vesk | grep -qx /usr/libexec/vesk/vesk-setup && expect+=("/usr/libexec/vesk/vesk-setup root:root 755")
dpkg -L vesk | grep -qx "$policy" && expect+=("$policy root:root 644")
extension=$(dpkg -L vesk | grep '/vesk/web-extensions/libvesk-web-extension\.so$' || true)
check "the package holds the web extension (${extension:-none})" test -n "$extension"
[ -n "$extension" ] && expect+=("$extension root:root 644")
for line in "${expect[@]}"; do
  read -r path want <<<"${line% *}"
  check "$line" test "$(stat -c '%U:%G %a' "$path" 2>&1)" = "$want ${line##* }"
done
check "the installed service script is the shipped one" \
  cmp -s /usr/libexec/vesk/vesk_service.sh /usr/share/vesk/linux/scripts/vesk_service.sh
# No file of the package may be changed by anyone but root.
root_only() { [ ! -L "$1" ] && [ "$(stat -c '%u' "$1")" = 0 ] && [ $((0$(stat -c '%a' "$1") & 022)) -eq 0 ]; }
writable=$(dpkg -L vesk | while read -r path; do root_only "$path" || echo "$path"; done)
check "every file of the package is root's and writable by root alone${writable:+ (not: $writable)}" test -z "$writable"
png_size() { /usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$1"; }
for size in "${sizes[@]}"; do
  check "the ${size}x${size} icon is $size by $size pixels" \
    test "$(png_size "/usr/share/icons/hicolor/${size}x${size}/apps/app.vesk.client.png")" = "$size $size"
done
check "the launcher entry is valid" desktop-file-validate /usr/share/applications/app.vesk.client.desktop
check "the metainfo is valid" appstreamcli validate --no-net /usr/share/metainfo/app.vesk.client.metainfo.xml
check "the launcher starts the installed executable" grep -qx 'Exec=vesk' /usr/share/applications/app.vesk.client.desktop

# polkitd reads the actions the system now has, on a system bus of our own,
# also at the path pkexec connects to (a setuid program ignores the bus
# address in its environment). The test's rule answers the test accounts'
# pkexec of the helper: yes for the set-up's action, no for the install's;
# it logs each action it is asked about, with the command pkexec would run.
mkdir -m 0755 "$work/bus"
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
cat >/etc/polkit-1/rules.d/00-vesk-deb-test.rules <<'RULES'
polkit.addRule(function (action, subject) {
  if (subject.user.indexOf("vesk-rm-") != 0) return polkit.Result.NOT_HANDLED;
  polkit.log("vesk-deb-test: " + action.id + " for " + action.lookup("command_line"));
  if (action.id == "app.vesk.client.setup") return polkit.Result.YES;
  if (action.id == "app.vesk.client.install-core") return polkit.Result.NO;
  return polkit.Result.NOT_HANDLED;
});
RULES
cat >"$work/bus/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus/socket</listen>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
chmod 0711 "$work"
dbus-daemon --config-file="$work/bus/system.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
bus_pid=$!
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus/socket
for _ in $(seq 50); do [ -S "$work/bus/socket" ] && break; sleep 0.1; done
listed() { timeout 5 pkaction 2>/dev/null | grep -qx "$1"; }
# polkitd prints the rule's polkit.log lines on its output, unless told
# --no-debug.
start_polkitd() {  # start_polkitd ACTION: polkitd, once it lists ACTION
  /usr/lib/polkit-1/polkitd >>"$work/polkitd.log" 2>&1 &
  polkit_pid=$!
  for _ in $(seq 100); do listed "$1" && break; sleep 0.1; done
}
start_polkitd org.freedesktop.policykit.exec
check "the test's polkitd answers pkaction" listed org.freedesktop.policykit.exec
if [ -f "$policy" ]; then
  actions=$(grep -o '<action id="[^"]*"' "$policy" | cut -d'"' -f2)
  check "the policy declares an action" test -n "$actions"
  for id in $actions; do check "pkaction lists $id" listed "$id"; done
  shells=$(grep -o 'org.freedesktop.policykit.exec.path">[^<]*' "$policy" | cut -d'>' -f2 | grep -v '^/usr/libexec/vesk/' || true)
  check "every action runs a program of the package, no shell${shells:+ (not: $shells)}" test -z "$shells"
  check "installing a core asks for an administrator every time" \
    sh -c 'pkaction --action-id app.vesk.client.install-core --verbose | grep -qE "implicit active: +auth_admin\$"' 
else
  echo "skip: the package has no polkit action ($policy)"
fi

# ---- removal and purge
# Accounts of the overlaid /etc with homes in $work, each set up and running
# the fake core as the application has it done through pkexec: the helper
# writes the account's fragment, installs the staged core and starts it.
setup=/usr/libexec/vesk/vesk-setup
fake_sha=$(sha256sum <"$fake_core" | cut -d' ' -f1)
ip link set lo up  # the cores' control API listens on loopback
accounts=(vesk-rm-a vesk-rm-b)
declare -A port=([vesk-rm-a]=7801 [vesk-rm-b]=7802)
for name in "${accounts[@]}"; do
  useradd -M -U -d "$work/home/$name" -s /usr/sbin/nologin "$name"
  account_uids+=("$(id -u "$name")")
done
helper_for() { PKEXEC_UID=$(id -u "$1") "$setup" "${@:2}" >>"$work/setup.log" 2>&1; }  # helper_for NAME ACTION...: the set-up helper as pkexec runs it for NAME
# The exit code of the real pkexec run by account $1 on the helper with the
# rest: the action pkexec picks for "install" is the install's, which the
# test's rule refuses (127), and for the others the set-up's.
pkexec_as() {
  local rc=0
  setpriv --reuid="$(id -u "$1")" --regid="$(id -g "$1")" --init-groups -- \
    /usr/bin/pkexec "$setup" "${@:2}" >>"$work/pkexec.log" 2>&1 || rc=$?
  echo "$rc"
}
# pkexec_checked NAME ARG...: "RC ACTIONS", the exit code of pkexec_as and
# the actions the test's rule was asked about meanwhile.
pkexec_checked() {
  local before rc
  before=$(wc -l <"$work/polkitd.log")
  rc=$(pkexec_as "$@")
  echo "$rc $(tail -n +"$((before + 1))" "$work/polkitd.log" | sed -n 's/^vesk-deb-test: \([^ ]*\) .*/\1/p' | paste -sd,)"
}
# N actions of another vendor, each for a program of its own.
many_actions() {
  local i
  {
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<!DOCTYPE policyconfig PUBLIC' \
      ' "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"' \
      ' "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">' '<policyconfig>'
    for ((i = 1; i <= $1; i++)); do
      printf '  <action id="org.example.test.%d"><description>Test %d</description><message>Test %d</message>' "$i" "$i" "$i"
      printf '<defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive>'
      printf '<allow_active>auth_admin</allow_active></defaults>'
      printf '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/true-%d</annotate></action>\n' "$i"
    done
    echo '</policyconfig>'
  } >/usr/share/polkit-1/actions/org.example.test-many.policy
}
# Which action pkexec picks for a program is the first whose annotations
# match, in the order polkitd lists them, which moves as other packages add
# actions: each of the helper's forms must match one action alone.
for extra in 0 300 1500; do
  if [ "$extra" -gt 0 ]; then
    many_actions "$extra"
    kill "$polkit_pid"
    wait "$polkit_pid" || true
    start_polkitd "org.example.test.$extra"
  fi
  for try in 1 2 3; do
    got=$(pkexec_checked vesk-rm-a install "$fake_sha")
    check "with $extra other actions, pkexec asks for the install under the install's own action, try $try (got: $got)" \
      test "$got" = "127 app.vesk.client.install-core"
  done
  got=$(pkexec_checked vesk-rm-a setup status)
  check "with $extra other actions, pkexec runs the set-up's status under the set-up's action (got: $got)" \
    test "$got" = "3 app.vesk.client.setup"
done
start_core() {  # start_core NAME
  local home=$work/home/$1
  local data=$home/.local/share/app.vesk.client/mihomo
  mkdir -p "$data/runtimes"
  cp "$fake_core" "$data/runtimes/runtime.staged"
  printf '%s\n' 'mode: rule' "external-controller: 127.0.0.1:${port[$1]}" 'secret: s' \
    'proxies:' '  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}' >"$data/config.yaml"
  chown -R "$1:" "$home"
  chmod 0700 "$home"
  helper_for "$1" install "$fake_sha" && helper_for "$1" setup start || return 1
  local id
  id=$(cat /var/lib/vesk/instance 2>/dev/null) || true
  [ -z "$id" ] || [[ " ${instances[*]} " == *" $id "* ]] || instances+=("$id")
  running "$1"
}
# "status" of the service script, and processes of the account.
running() { helper_for "$1" setup status && [ -n "$(processes_of "$(id -u "$1")")" ]; }
no_processes() { [ -z "$(processes_of "$(id -u "$1")")" ]; }
# The processes of account $1 that run the fake core's program: its core,
# not the loops that start it.
cores_of() {
  local pid
  for pid in $(processes_of "$(id -u "$1")"); do cmp -s "/proc/$pid/exe" "$fake_core" && echo "$pid"; done
  return 0
}
no_core() { [ -z "$(cores_of "$1")" ]; }
status_of() { local rc=0; helper_for "$1" setup status || rc=$?; echo "$rc"; }

# The fragments the package writes: one per account, and the single one of
# earlier versions, here for an account no longer set up.
ours=(vesk-vpn)
for name in "${accounts[@]}"; do ours+=("vesk-vpn-$(id -u "$name")"); done
managed='# This file is managed by Vesk.'
put_legacy_fragment() {
  printf '%s\n' "$managed" '#4242 ALL=(root) NOPASSWD: /bin/true' >/etc/sudoers.d/vesk-vpn
  chmod 0440 /etc/sudoers.d/vesk-vpn
}
left_of_ours() {
  local name
  for name in "${ours[@]}"; do [ ! -e "/etc/sudoers.d/$name" ] || echo "$name"; done | paste -sd' '
}
# Files of /etc/sudoers.d the package did not write, "name|content" ("@"
# for a new line): its name without its header, its header without its
# name, the header after the first line, a link to a file with the header.
managed_elsewhere=$work/elsewhere
printf '%s\n' "$managed" >"$managed_elsewhere"
foreign=(
  "vesk-vpn-123|# Written by hand."
  "vesk-vpn-12a|$managed"
  "vesk-vpn.bak|$managed"
  "local-rules|$managed"
  "vesk-vpn-1|# Kept.@$managed"
)
for entry in "${foreign[@]}"; do
  tr '@' '\n' <<<"${entry#*|}" >"/etc/sudoers.d/${entry%%|*}"
  chmod 0440 "/etc/sudoers.d/${entry%%|*}"
done
ln -s "$managed_elsewhere" /etc/sudoers.d/vesk-vpn-125
# Every file of /etc/sudoers.d but the package's fragments: name, type and
# content.
others() {
  local path
  for path in /etc/sudoers.d/* /etc/sudoers.d/.[!.]*; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    [[ " ${ours[*]} " == *" ${path##*/} "* ]] && continue
    echo "${path##*/} $(stat -c %F "$path") $(sha256sum <"$path")"
  done
}
others_before=$(others)

for name in "${accounts[@]}"; do check "the core of $name runs" start_core "$name"; done
# "status" of each account after each step: 0 while its core runs, 3 once
# it stopped; a step of one account leaves the other's core alone.
steps=(
  "stop vesk-rm-a 3 0"
  "stop vesk-rm-b 3 3"
  "start vesk-rm-a 0 3"
  "start vesk-rm-b 0 0"
)
check "the status of each account is 0 while its core runs" test "$(status_of vesk-rm-a) $(status_of vesk-rm-b)" = "0 0"
for step in "${steps[@]}"; do
  read -r action name want_a want_b <<<"$step"
  check "the $action of $name succeeds" helper_for "$name" setup "$action"
  check "after the $action of $name the status of vesk-rm-a is $want_a and of vesk-rm-b is $want_b" \
    test "$(status_of vesk-rm-a) $(status_of vesk-rm-b)" = "$want_a $want_b"
  if [ "$action" = stop ]; then check "no core of $name runs after its stop" no_core "$name"; fi
done
put_legacy_fragment
fragments=$(cd /etc/sudoers.d && cat -- "${ours[@]}")

# Installed again over itself: an upgrade keeps the fragments.
DEBIAN_FRONTEND=noninteractive dpkg -i "$work/vesk.deb" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
check "an upgrade keeps every fragment" test "$(cd /etc/sudoers.d && cat -- "${ours[@]}" 2>&1)" = "$fragments"
for name in "${accounts[@]}"; do
  running "$name" || helper_for "$name" setup start
  check "the core of $name runs before the removal" running "$name"
done

# loop_start LOG ACCOUNT COMMAND...: ACCOUNT (root: as it is) runs COMMAND
# again and again, as fast as it goes, an exit code a line in LOG, until
# sent SIGTERM, which it takes after the run in progress.
loop_start() {
  local log=$1 as=()
  [ "$2" = root ] || as=(setpriv --reuid="$(id -u "$2")" --regid="$(id -g "$2")" --init-groups --)
  # shellcheck disable=SC2016
  "${as[@]}" bash -c 'trap "exit 0" TERM; while :; do "$@" </dev/null >/dev/null 2>&1; echo "$?"; done' loop "${@:3}" >"$log" &
  loop_pids+=("$!")
  for _ in $(seq 100); do [ -s "$log" ] && break; sleep 0.05; done
}
# The exit codes of the runs in LOG after its first N lines: "exit 4 x12 ...".
codes_after() { tail -n +"$(($2 + 1))" "$1" | sort | uniq -c | awk '{ print "exit " $2 " x" $1 }' | paste -sd' '; }
none_succeeded() { [ -n "$1" ] && [[ " $1" != *" exit 0 "* ]]; }

# The removal while two loops start cores: vesk-rm-a through its fragment,
# as the account itself, and the set-up helper for vesk-rm-b, as pkexec runs
# it for approved prompts. From the removal on no start gets through, no
# fragment is written after the removal took them, and no core outlives it,
# also 2 s later.
loop_start "$work/sudo-loop.log" vesk-rm-a sudo -n /bin/bash /usr/libexec/vesk/vesk_service.sh -m start
check "the account's loop starts its core through sudo before the removal" grep -qx 0 "$work/sudo-loop.log"
loop_start "$work/setup-loop.log" root env PKEXEC_UID="$(id -u vesk-rm-b)" "$setup" setup start
check "the helper's loop starts the core before the removal" grep -qx 0 "$work/setup-loop.log"
DEBIAN_FRONTEND=noninteractive apt-get remove -y vesk >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
loops=(sudo setup)
declare -A ended
for loop in "${loops[@]}"; do ended[$loop]=$(wc -l <"$work/$loop-loop.log"); done
check "apt removed the package" test ! -e /usr/libexec/vesk/vesk_service.sh
for name in "${accounts[@]}"; do check "no core of $name runs after the removal" no_core "$name"; done
sleep 2
for name in "${accounts[@]}"; do check "no core of $name runs 2 s after the removal" no_core "$name"; done
for pid in "${loop_pids[@]}"; do kill "$pid"; wait "$pid" || true; done
loop_pids=()
for loop in "${loops[@]}"; do
  later=$(codes_after "$work/$loop-loop.log" "${ended[$loop]}")
  check "every start of the $loop loop after the removal failed (${later:-none})" none_succeeded "$later"
done
for name in "${accounts[@]}"; do check "no process of $name runs after the removal" no_processes "$name"; done
check "the removal leaves no fragment of the package$(left_of_ours | sed 's/.\+/ (left: &)/')" test -z "$(left_of_ours)"
check "the removal leaves every other file of /etc/sudoers.d as it was" test "$(others)" = "$others_before"
check "the removal keeps /var/lib/vesk for the purge" test -d /var/lib/vesk

DEBIAN_FRONTEND=noninteractive apt-get purge -y vesk >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
check "the purge removes /var/lib/vesk" test ! -e /var/lib/vesk
check "dpkg knows the package no more" test -z "$(dpkg-query -W -f='${Status}' vesk 2>/dev/null)"
check "the purge leaves every other file of /etc/sudoers.d as it was" test "$(others)" = "$others_before"

# A purge of the installed package, with a core running, does it all at once,
# also when another account's core cannot be ended: it ignores SIGTERM, and
# its cgroup's cgroup.kill is a plain file here. The removal names that
# account's id.
DEBIAN_FRONTEND=noninteractive dpkg -i "$work/vesk.deb" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
check "the core of vesk-rm-a runs again" start_core vesk-rm-a
stubborn_uid=$(id -u vesk-rm-b) stubborn=''
said_of() { grep -i vesk "$work/apt.log" | grep -w "$1"; }  # what the removal said of user id $1
check "the core of vesk-rm-b runs again" start_core vesk-rm-b
if [ -d "/var/lib/vesk/run/$stubborn_uid" ]; then
  knobs=/var/lib/vesk/run/$stubborn_uid/fake-core-knobs.json
  echo '{"ignoreTerm": true}' >"$knobs"
  chown vesk-rm-b: "$knobs"
  helper_for vesk-rm-b setup stop && helper_for vesk-rm-b setup start && stubborn=$(cores_of vesk-rm-b)
fi
core_cgroup=$(sed -n 's/^0:://p' "/proc/${stubborn:-0}/cgroup" 2>/dev/null || true)
if [ -n "$stubborn" ] && [ -n "$cgroup2" ] && [[ "$core_cgroup" == /vesk-*/"$stubborn_uid"/core ]]; then
  account_cgroup=$cgroup2${core_cgroup%/core}
  : >"$work/no-kill"
  for dir in "$account_cgroup" "$account_cgroup/core"; do
    if [ -f "$dir/cgroup.kill" ]; then mount --bind "$work/no-kill" "$dir/cgroup.kill" && bound+=("$dir/cgroup.kill"); fi
  done
else
  echo "skip: no core that cannot be ended (core ${stubborn:-none} in ${core_cgroup:-no cgroup})"
  stubborn=''
fi
put_legacy_fragment
DEBIAN_FRONTEND=noninteractive apt-get purge -y vesk >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
check "no process of vesk-rm-a runs after the purge" no_processes vesk-rm-a
if [ -n "$stubborn" ]; then
  if [ -n "$(cores_of vesk-rm-b)" ]; then
    check "the removal names the account whose core it could not end ($(said_of "$stubborn_uid" | paste -sd'|'))" \
      test -n "$(said_of "$stubborn_uid")"
  else
    echo "skip: the removal ended the core that ignores SIGTERM without cgroup.kill"
  fi
  kill -KILL "$stubborn" 2>/dev/null || true
  for _ in $(seq 50); do no_processes vesk-rm-b && break; sleep 0.1; done
fi
check "the purge leaves no fragment of the package$(left_of_ours | sed 's/.\+/ (left: &)/')" test -z "$(left_of_ours)"
check "the purge of the installed package removes /var/lib/vesk" test ! -e /var/lib/vesk
check "that purge leaves every other file of /etc/sudoers.d as it was" test "$(others)" = "$others_before"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
