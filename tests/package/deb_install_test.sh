#!/usr/bin/env bash
# The Debian package installed by dpkg: the files, owners and modes it puts
# on the system, and the polkit actions it declares as polkitd reads them.
# Run by CTest inside a private mount and network namespace (unshare -m -n):
#   deb_install_test.sh BUILD_DIR
# /usr, /etc and /var are overlays on a tmpfs here, so the installation (and
# dpkg's database, log and triggers) never reaches the machine; polkitd runs
# on a system bus of the test's own.
set -euo pipefail
build=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "needs root (mount namespace)"; exit 1; }

work=$(mktemp -d /tmp/vesk-deb-XXXXXX)
bus_pid= polkit_pid=
cleanup() {
  [ -n "$polkit_pid" ] && kill "$polkit_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  for dir in /usr /etc /var "$work/layers"; do mountpoint -q "$dir" && umount -l "$dir"; done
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

# polkitd reads the actions the system now has, on a system bus of our own.
mkdir -m 0755 "$work/bus"
cat >"$work/bus/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus/socket</listen>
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
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
polkit_pid=$!
listed() { timeout 5 pkaction 2>/dev/null | grep -qx "$1"; }
for _ in $(seq 100); do listed org.freedesktop.policykit.exec && break; sleep 0.1; done
check "the test's polkitd answers pkaction" listed org.freedesktop.policykit.exec
if [ -f "$policy" ]; then
  actions=$(grep -o '<action id="[^"]*"' "$policy" | cut -d'"' -f2)
  check "the policy declares an action" test -n "$actions"
  for id in $actions; do check "pkaction lists $id" listed "$id"; done
  shells=$(grep -o 'org.freedesktop.policykit.exec.path">[^<]*' "$policy" | cut -d'>' -f2 | grep -v '^/usr/libexec/vesk/' || true)
  check "every action runs a program of the package, no shell${shells:+ (not: $shells)}" test -z "$shells"
else
  echo "skip: the package has no polkit action ($policy)"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
