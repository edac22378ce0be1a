#!/usr/bin/env python3
"""The privileged path as a user meets it: vesk_e2e_production_app, whose
environment is the production one but for the account service's URL and its
test CA, started from the home directory of an ordinary account, installs
the downloaded core through the real /usr/bin/pkexec, connects and
disconnects through the real sudo -n and quits, all with the system's own
paths (/usr/local/libexec/vesk, /etc/sudoers.d).

So that nothing of the machine's changes, the run happens inside private
mount and network namespaces: overlays on /usr/local, /etc and /var, fresh
tmpfs on /run, /tmp and /home; the account exists only in the overlaid
/etc; a system bus, polkitd (with a test rule that allows the account's
pkexec), an X server, the account's session bus, the fake account service
and WebKitWebDriver are started inside and reach each other on loopback
only. Each is stopped by its own pid; afterwards no process may be left in
the namespace.

Run by CTest as root:
  production_layout_test.py --app APP --service FAKE_SERVICE --core FAKE_CORE
Prints one "ok: ..." line per step; exits 77 when the machine cannot run it
(not root, no unshare, no namespaces).
"""
import argparse
import ctypes
import fcntl
import glob
import os
import pwd
import secrets
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from e2e_test import (DRIVER, SKIP, Core, Failed, Service, Tray, click_when_ready, pid_alive,  # noqa: E402
                      read_int, runs, search_logs, service_script, step, submit_and_install, until)
from tray_dbus import Watcher  # noqa: E402
from webdriver import Driver, end_process  # noqa: E402

UNSHARE = "/usr/bin/unshare"
NAMESPACES = [UNSHARE, "-m", "-n", "--propagation", "private"]
# What the run needs besides unshare; scripts/bootstrap installs all of it.
PROGRAMS = [DRIVER, "/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/sudo", "/usr/sbin/visudo",
            "/usr/bin/dbus-daemon", "/usr/bin/gdbus", "/usr/bin/Xvfb", "/usr/sbin/useradd", "/usr/bin/setpriv",
            "/usr/bin/mount"]
ACCOUNT = "vesk-e2e"
LIBEXEC = "/usr/local/libexec/vesk"
SCRIPT = LIBEXEC + "/vesk_service.sh"
SHIPPED_SCRIPT = os.path.join(HERE, "..", "..", "resources", "linux", "scripts", "vesk_service.sh")
# Inside the namespaces: a tmpfs with the overlays' upper directories, the
# buses' configurations and the application's pid and exit files.
STATE = "/run/vesk-e2e"
OVERLAID = ("/usr/local", "/etc", "/var")
TOTAL_LIMIT = 200  # seconds for the whole run inside the namespaces

POLKIT_RULE = "/etc/polkit-1/rules.d/00-vesk-e2e-test.rules"
BUS_POLICY = ("<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/></policy>")


def bus_config(kind, socket_path):
    return ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>%s</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>%s</busconfig>\n"
            % (kind, socket_path, BUS_POLICY))


def polkit_rule(result):
    """A rule that answers the account's pkexec with `result` ("YES", "NO")."""
    return ("polkit.addRule(function (action, subject) {\n"
            "  if (action.id == \"org.freedesktop.policykit.exec\" && subject.user == \"%s\")\n"
            "    return polkit.Result.%s;\n"
            "});\n" % (ACCOUNT, result))


def write(path, text, mode=0o644):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def sh(*words, **kwargs):
    """Runs a program to its end; fails the run when it exits non-zero."""
    done = subprocess.run(list(words), capture_output=True, text=True, timeout=60, **kwargs)
    if done.returncode != 0:
        raise Failed("%s exited with %d: %s" % (" ".join(words), done.returncode, done.stderr.strip()))
    return done.stdout


def mount(*words):
    sh("/usr/bin/mount", *words)


def loopback_up():
    """Sets lo up in the new network namespace (SIOCGIFFLAGS, SIOCSIFFLAGS)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0).ljust(40, b"\0")
        flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, request)[:18])[1]
        fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 0x1).ljust(40, b"\0"))


def private_system(out, keep):
    """The namespace's own /run, overlays on the system directories, its own
    /tmp and /home; `out` (the outer run's directory, under the real /tmp)
    stays reachable at STATE/out, and each directory of `keep` (the checkout
    and the programs, which may lie under /tmp, /home or /run) at its own
    path."""
    # Held open across the fresh mounts, and bound back through the link in
    # /proc once they are in place.
    held = {path: os.open(path, os.O_PATH | os.O_DIRECTORY) for path in keep}
    mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run")
    for top in OVERLAID:
        layer = os.path.join(STATE, "overlay", top.strip("/").replace("/", "-"))
        os.makedirs(layer + "/upper")
        os.makedirs(layer + "/work")
        mount("-t", "overlay", "overlay", "-o",
              "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (top, layer, layer), top)
    os.chmod(os.path.join(STATE, "overlay"), 0o700)
    os.makedirs(STATE + "/out")
    mount("--bind", out, STATE + "/out")
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/home")
    for path, fd in held.items():
        if any(path == top or path.startswith(top + "/") for top in ("/run", "/tmp", "/home")):
            os.makedirs(path, exist_ok=True)
            # Taken as written: resolved, the link would name the covered path.
            mount("--no-canonicalize", "--bind", "/proc/%d/fd/%d" % (os.getpid(), fd), path)
        os.close(fd)
    # The machine's system log gets nothing: pkexec and sudo write theirs to
    # a file that is no socket. (A link into /run already leads nowhere.)
    if os.path.exists("/dev/log"):
        write(STATE + "/no-log", "")
        mount("--bind", STATE + "/no-log", "/dev/log")
    # Whatever an earlier installation left on the machine is not seen here
    # (removed from the overlays only: each must be in place first).
    overlays = {line.split(" - ")[0].split()[4]: line.split(" - ")[1].split()[0]
                for line in open("/proc/self/mountinfo")}
    if any(overlays.get(top) != "overlay" for top in OVERLAID):
        raise Failed("the overlays are not in place: %r" % {top: overlays.get(top) for top in OVERLAID})
    shutil.rmtree(LIBEXEC, ignore_errors=True)
    for fragment in glob.glob("/etc/sudoers.d/vesk-vpn*"):
        os.remove(fragment)


class Account:
    """The ordinary account the application runs as, made in the overlaid /etc."""

    def __init__(self):
        sh("/usr/sbin/useradd", "-l", "-m", "-U", "-s", "/bin/bash", ACCOUNT)
        entry = pwd.getpwnam(ACCOUNT)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir
        if self.uid == 0 or not self.home.startswith("/home/"):
            raise Failed("useradd made %r" % (entry,))
        self.runtime_dir = "/run/user/%d" % self.uid
        os.makedirs(self.runtime_dir, 0o700)
        os.chown(self.runtime_dir, self.uid, self.gid)

    def prefix(self):
        """Runs the command after it as the account: its ids and groups, ended with this run."""
        return ["/usr/bin/setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--init-groups",
                "--pdeathsig=KILL"]

    def run(self, *words):
        return subprocess.run(self.prefix() + list(words), capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL, cwd=self.home, env=self.env())

    def env(self, **more):
        return dict({"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.home, "USER": ACCOUNT,
                     "LOGNAME": ACCOUNT, "SHELL": "/bin/bash", "LANG": "C.UTF-8",
                     "XDG_RUNTIME_DIR": self.runtime_dir}, **more)


def wait_for_socket(path, what):
    until(lambda: os.path.exists(path) and stat.S_ISSOCK(os.stat(path).st_mode), what)


def owner_mode(path):
    info = os.lstat(path)
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)


def status_ids(pid, field):
    """The four ids of /proc/PID/status's "Uid" or "Gid" line."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return [int(v) for v in line.split()[1:5]]
    return None


def check_installed(account, core_bytes):
    """What the set-up and the core's install left, by owner, mode and content."""
    core = Core("/", account.uid).executable
    expected = {LIBEXEC: (0, 0, 0o755), SCRIPT: (0, 0, 0o755), LIBEXEC + "/cores": (0, 0, 0o755),
                os.path.dirname(core): (0, 0, 0o755), core: (0, 0, 0o755)}
    for path, want in expected.items():
        if owner_mode(path) != want:
            raise Failed("%s is %r, not root:root %o" % (path, owner_mode(path), want[2]))
    if open(SCRIPT, "rb").read() != open(SHIPPED_SCRIPT, "rb").read():
        raise Failed("the installed service script is not the shipped one")
    if open(core, "rb").read() != core_bytes:
        raise Failed("the installed core is not the downloaded one")
    fragments = glob.glob("/etc/sudoers.d/vesk-vpn*")
    if len(fragments) != 1:
        raise Failed("the sudoers fragments are %r" % fragments)
    fragment = fragments[0]
    if owner_mode(fragment) != (0, 0, 0o440):
        raise Failed("%s is %r, not root:root 440" % (fragment, owner_mode(fragment)))
    sh("/usr/sbin/visudo", "-c", "-f", fragment)
    rules = [line for line in open(fragment).read().splitlines() if line and not line.startswith("# ")]
    head = "#%d ALL=(root) NOPASSWD: " % account.uid
    allowed = {"/bin/bash %s -m %s" % (SCRIPT, action) for action in ("start", "stop", "status")}
    if len(rules) != 1 or not rules[0].startswith(head) or set(rules[0][len(head):].split(", ")) != allowed:
        raise Failed("the fragment's rules are %r" % rules)
    leftovers = [p for p in os.listdir(LIBEXEC) if p.startswith(".")] + glob.glob("/tmp/vesk-vpn-*")
    if leftovers:
        raise Failed("the set-up left %r" % leftovers)
    return fragment


def inner(args, out):
    """The run itself, as root inside the new namespaces."""
    # Ended from outside, or left by the outer run, it still stops what it
    # started (PR_SET_PDEATHSIG: SIGTERM when the parent ends).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)
    # Everything below mounts over system directories: only ever in
    # namespaces of its own, never in those of the run that started it.
    for kind in ("mnt", "net"):
        if os.readlink("/proc/self/ns/" + kind) == os.readlink("/proc/%d/ns/%s" % (os.getppid(), kind)):
            print("FAIL: --inner runs only inside the namespaces the test makes", flush=True)
            return 1
    write(os.path.join(out, "namespace"), os.readlink("/proc/self/ns/mnt"))
    loopback_up()
    checkout = os.path.realpath(os.path.join(HERE, "..", ".."))
    programs = {os.path.dirname(os.path.realpath(p)) for p in (args.app, args.service, args.core)}
    private_system(out, {checkout} | {p for p in programs if not p.startswith(checkout + "/")})
    out = STATE + "/out"
    account = Account()
    step("a private /usr/local, /etc, /var, /run, /tmp and /home; the account %s (uid %d) exists only there"
         % (ACCOUNT, account.uid))

    stoppers = []  # ends every long-running child by its pid, in reverse order
    logs = {"app": out + "/app.log", "service": out + "/service.log"}
    core_log = []
    values = {}
    page = []  # the session, once there is one, to show the page's text on a failure
    try:
        def start(words, log_name, **kwargs):
            log = open(os.path.join(out, log_name), "w")
            proc = subprocess.Popen(words, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    **kwargs)
            stoppers.append(lambda: end_process(proc))
            log.close()
            return proc

        # The system bus at the path pkexec connects to, and polkitd with the test's rule.
        os.makedirs(os.path.dirname(POLKIT_RULE), exist_ok=True)
        write(POLKIT_RULE, polkit_rule("YES"))
        write(STATE + "/system-bus.conf", bus_config("system", "/run/dbus/system_bus_socket"))
        os.makedirs("/run/dbus")
        start(["/usr/bin/dbus-daemon", "--config-file=" + STATE + "/system-bus.conf", "--nofork", "--nopidfile"],
              "system-bus.log")
        wait_for_socket("/run/dbus/system_bus_socket", "the system bus listens")
        start(["/usr/lib/polkit-1/polkitd", "--no-debug"], "polkitd.log")
        sh("/usr/bin/gdbus", "wait", "--system", "--timeout", "30", "org.freedesktop.PolicyKit1")

        # An X server and the account's session bus.
        display_read, display_write = os.pipe()
        start(["/usr/bin/Xvfb", "-displayfd", str(display_write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
              "xvfb.log", pass_fds=(display_write,))
        os.close(display_write)
        with os.fdopen(display_read) as f:
            display = ":" + f.readline().strip()
        session_socket = account.runtime_dir + "/bus"
        write(STATE + "/session-bus.conf", bus_config("session", session_socket))
        start(account.prefix() + ["/usr/bin/dbus-daemon", "--config-file=" + STATE + "/session-bus.conf", "--nofork",
                                  "--nopidfile"], "session-bus.log", env=account.env(), cwd=account.home)
        wait_for_socket(session_socket, "the account's session bus listens")
        bus = Gio.DBusConnection.new_for_address_sync(
            "unix:path=" + session_socket,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        loop = GLib.MainLoop()
        threading.Thread(target=loop.run, daemon=True).start()
        tray = Tray(bus, Watcher(bus))
        step("a system bus with polkitd, an X server (%s) and the account's session bus" % display)

        # The fake account service on loopback, its CA readable by the account.
        service = Service(args.service, out, logs["service"])
        stoppers.append(service.stop)
        os.chmod(os.path.dirname(service.ca_file), 0o755)
        os.chmod(service.ca_file, 0o644)
        key = "E2E-" + secrets.token_hex(12)
        values["account key"] = key
        service.rescript(service_script(service, args.core, key, True))
        core_bytes = open(args.core, "rb").read()

        # WebKitWebDriver and so the application as the account, from its home.
        app_state = STATE + "/app"
        os.makedirs(app_state)
        os.chown(app_state, account.uid, account.gid)
        driver_log = open(logs["app"], "w")
        env = account.env(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="unix:path=" + session_socket,
                          VESK_LOG="debug", VESK_LOG_STYLE="never")
        driver = Driver(DRIVER, driver_log, env=env, prefix=account.prefix(), cwd=account.home)
        driver_log.close()
        stoppers.append(driver.stop)
        s = driver.session(args.app, ["--work", app_state, "--service", service.base_url, "--ca", service.ca_file])
        stoppers.append(s.end)
        page.append(s)
        app_pid = until(lambda: read_int(app_state + "/app.pid"), "the application wrote its pid")
        if status_ids(app_pid, "Uid") != [account.uid] * 4 or os.readlink("/proc/%d/cwd" % app_pid) != account.home:
            raise Failed("the application runs as %r in %s" % (status_ids(app_pid, "Uid"),
                                                               os.readlink("/proc/%d/cwd" % app_pid)))
        step("the application (pid %d) runs as %s with its home %s as working directory"
             % (app_pid, ACCOUNT, account.home))
        tray.attach()

        # ---- onboarding and the core's install through pkexec
        field = until(lambda: s.find("#onboarding-key"), "the onboarding screen shows the key field")
        s.type(field, key)
        percents = submit_and_install(s, field)
        step("onboarding installed the core through pkexec (the overlay showed %s)"
             % ", ".join("%d%%" % p for p in percents[-2:]))
        fragment = check_installed(account, core_bytes)
        step("installed, all root:root: %s/ 755, vesk_service.sh 755 (the shipped one), mihomo 755 (the download); "
             "%s 440, valid, allowing #%d only start, stop and status" % (LIBEXEC, fragment, account.uid))
        until(lambda: s.text(".connection-status") == "Disconnected", "the home screen shows Disconnected")

        # From here on polkit refuses the account: what follows can only go through sudo -n.
        write(POLKIT_RULE, polkit_rule("NO"))
        until(lambda: account.run("/usr/bin/pkexec", "/bin/true").returncode == 127,
              "polkitd refuses the account's pkexec after the rule changed")
        step("polkit now refuses the account's pkexec")

        # ---- connect through sudo -n
        core = Core("/", account.uid)
        core_log.append(core.log_file)
        click_when_ready(s, lambda: s.find(".connection-dial"), ".connection-dial")
        until(lambda: s.text(".connection-status") == "Connected", "the page shows Connected", limit=60)
        core_pid = until(core.pid, "the service script recorded a running core")
        values["control secret"] = core.controller()[1]
        if os.path.realpath("/proc/%d/exe" % core_pid) != core.executable:
            raise Failed("the recorded core runs %s" % os.path.realpath("/proc/%d/exe" % core_pid))
        if status_ids(core_pid, "Uid") != [account.uid] * 4 or status_ids(core_pid, "Gid") != [account.gid] * 4:
            raise Failed("the core runs as uids %r, gids %r" % (status_ids(core_pid, "Uid"),
                                                                status_ids(core_pid, "Gid")))
        if owner_mode(core.pid_file)[0] != 0:
            raise Failed("the pid file %s is not root's" % core.pid_file)
        until(lambda: core.now("PROXY") == "Tokyo 1", "the core routes PROXY through Tokyo 1")
        step("connected through sudo -n: the core (pid %d) runs %s as %s, PROXY now Tokyo 1"
             % (core_pid, core.executable, ACCOUNT))

        # ---- disconnect, quit
        click_when_ready(s, lambda: s.find(".connection-dial"), ".connection-dial")
        until(lambda: s.text(".connection-status") == "Disconnected", "the page shows Disconnected")
        until(lambda: not pid_alive(core_pid), "the core stopped")
        step("disconnected: the core is gone")
        tray.click("Quit Vesk")
        until(lambda: read_int(app_state + "/app.exit") is not None, "the application exited", limit=60)
        if read_int(app_state + "/app.exit") != 0:
            raise Failed("the application exited with %r" % read_int(app_state + "/app.exit"))
        until(lambda: not pid_alive(app_pid), "the application's process is gone")
        step("quit from the tray: the application exited 0")
        loop.quit()

        leaks = search_logs(list(logs.values()) + core_log, values)
        if leaks:
            raise Failed("a secret reached a log: " + "; ".join(leaks))
        step("no log holds the account key or the control secret")
        return 0
    except Exception as e:  # noqa: BLE001 - the logs below say where
        print("FAIL: %s" % e if isinstance(e, Failed) else "FAIL: %s: %s" % (type(e).__name__, e), flush=True)
        for s in page:
            try:
                print("---- the page shows\n%s" % s.run("return document.body.innerText;"))
            except Exception as shown:  # noqa: BLE001 - the page may be gone
                print("---- the page cannot be read: %s" % shown)
        for name in sorted(glob.glob(out + "/*.log")) + core_log:
            try:
                print("---- %s\n%s" % (name, open(name, errors="replace").read()[-8000:]))
            except OSError:
                pass
        return 1
    finally:
        # The application and the core, if the run failed before they ended,
        # each by its pid and only while that pid still runs its program.
        for pid, program in ((read_int(STATE + "/app/app.pid"), args.app),
                             (read_int(Core("/", account.uid).pid_file), Core("/", account.uid).executable)):
            if pid and runs(pid, program):
                os.kill(pid, signal.SIGKILL)
        for stop in reversed(stoppers):
            stop()


def namespace_members(namespace):
    """The processes in the mount namespace `namespace` ("mnt:[N]"), by pid and name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/ns/mnt" % entry) == namespace:
                with open("/proc/%s/comm" % entry) as f:
                    found.append((int(entry), f.read().strip()))
        except OSError:
            pass
    return found


def outer(args):
    """Makes the namespaces, runs the test inside them and checks that
    nothing it started is left running."""
    if os.geteuid() != 0:
        print("skipped: the privileged path needs root")
        return SKIP
    if not os.access(UNSHARE, os.X_OK):
        print("skipped: %s is missing" % UNSHARE)
        return SKIP
    probe = subprocess.run(NAMESPACES + ["/bin/true"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        print("skipped: no private mount and network namespaces here: %s" % probe.stderr.strip())
        return SKIP
    missing = [p for p in PROGRAMS if not os.access(p, os.X_OK)]
    if missing:
        print("FAIL: missing %s (scripts/bootstrap installs them)" % ", ".join(missing))
        return 1

    started = time.time()
    out = tempfile.mkdtemp(prefix="vesk-production-e2e-")
    os.chmod(out, 0o755)
    try:
        child = subprocess.Popen(NAMESPACES + ["--", sys.executable, os.path.abspath(__file__), "--inner", out,
                                               "--app", args.app, "--service", args.service, "--core", args.core])
        try:
            status = child.wait(TOTAL_LIMIT)
        except subprocess.TimeoutExpired:
            print("FAIL: the run did not end within %d s" % TOTAL_LIMIT, flush=True)
            end_process(child)
            status = 1
        try:
            namespace = open(os.path.join(out, "namespace")).read()
        except OSError:
            namespace = None
        if namespace:
            deadline = time.time() + 10
            while namespace_members(namespace) and time.time() < deadline:
                time.sleep(0.2)
            left = namespace_members(namespace)
            for pid, _ in left:
                os.kill(pid, signal.SIGKILL)
            if left:
                print("FAIL: left running in the namespace: %s" % ", ".join("%s (%d)" % (n, p) for p, n in left))
                status = 1
    finally:
        shutil.rmtree(out, ignore_errors=True)
    print("%s in %.0f s" % ("passed" if status == 0 else "failed", time.time() - started))
    return 0 if status == 0 else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("--inner", help=argparse.SUPPRESS)
    args = parser.parse_args()
    # The programs are started from the account's home.
    args.app, args.service, args.core = (os.path.abspath(p) for p in (args.app, args.service, args.core))
    if args.inner:
        return inner(args, args.inner)
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
