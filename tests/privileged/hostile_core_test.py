#!/usr/bin/env python3
"""The privileged service script against cores that misbehave.

Run by CTest as root inside a private mount and network namespace:
    hostile_core_test.py SCRIPT HOSTILE_CORE
SCRIPT is the service script's source, HOSTILE_CORE the stand-in core
(tests/support/hostile_core_main.cpp), which does what WORKDIR/hostile-core-mode
says. /etc is an overlay on a tmpfs here, so the throwaway accounts exist only
in this namespace, and the test roots live on that tmpfs too. The script runs
from a test root as sudo would run it, for an attacker account whose core
misbehaves, while a bystander account's core runs throughout and must never
be touched.

Exits 77 (skipped) when not root or without a writable cgroup v2 hierarchy.
"""
import hashlib
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
NOT_RUNNING = 3
NAMESPACE = os.readlink("/proc/self/ns/mnt")
SELF = os.getpid()
SCRIPT_RUN_SECONDS = 60

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok: {what}", flush=True)
    else:
        failed += 1
        print(f"FAIL: {what}", flush=True)
        lines = str(detail).rstrip().splitlines()
        if len(lines) > 40:
            lines = lines[:15] + [f"... {len(lines) - 30} lines left out ..."] + lines[-15:]
        for line in lines:
            print(f"    {line}", flush=True)
    return ok


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return None


def status_of(path):
    """The fields of a /proc status file, or None once it is gone."""
    text = read_text(path)
    if text is None:
        return None
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def here(path):
    """Whether the task at /proc path is in this test's mount namespace (no
    other starts processes of the test's accounts or the test roots)."""
    try:
        return os.readlink(f"{path}/ns/mnt") == NAMESPACE
    except OSError:
        return False


def live_tasks(uid):
    """{pid: [tid, ...]} of the tasks of real uid `uid` in this namespace that
    are not zombies. Tasks one by one: a leader whose main thread exited is a
    zombie while its other threads run, and has no namespace of its own."""
    found = {}
    for pid in pids():
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            task = f"/proc/{pid}/task/{tid}"
            fields = status_of(f"{task}/status")
            if not fields or fields.get("State", "Z")[0] in "ZX" or not here(task):
                continue
            if int(fields["Uid"].split()[0]) == uid:
                found.setdefault(pid, []).append(int(tid))
    return found


def describe(pid):
    cmdline = read_text(f"/proc/{pid}/cmdline") or ""
    return f"{pid} ({' '.join(cmdline.replace(chr(0), ' ').split())[:120]})"


def cgroup_of(pid):
    for line in (read_text(f"/proc/{pid}/cgroup") or "").splitlines():
        if line.startswith("0::"):
            return line[3:]
    return ""


def root_holders(inst, uid=None):
    """Root processes of this namespace (but the test) that serve a core of
    the installation `inst`, of account `uid` or of any: in one of its
    cgroups, or with their working directory or a descriptor in its state
    directory. [(pid, why), ...]"""
    if uid is None:
        prefixes = [inst.state + "/"]
    else:
        prefixes = [f"{inst.run_dir}/{uid}/", f"{inst.run_dir}/{uid}.", f"{inst.state}/cores/{uid}/"]
        exact = f"{inst.run_dir}/{uid}"
    found = []
    for pid in pids():
        if pid == SELF:
            continue
        fields = status_of(f"/proc/{pid}/status")
        if not fields or int(fields["Uid"].split()[0]) != 0 or not here(f"/proc/{pid}"):
            continue
        why = []
        group = cgroup_of(pid).split("/")
        if len(group) > 2 and group[1].startswith("vesk-") and (uid is None or group[2] == str(uid)):
            why.append("cgroup " + "/".join(group))
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            fds = []
        for name, link in [("cwd", "cwd")] + [(f"fd {fd}", f"fd/{fd}") for fd in fds]:
            try:
                target = os.readlink(f"/proc/{pid}/{link}")
            except OSError:
                continue
            if any(target.startswith(p) for p in prefixes) or (uid is not None and target == exact):
                flags = status_of(f"/proc/{pid}/fdinfo/{name[3:]}") if name != "cwd" else None
                written = flags and int(flags.get("flags", "0"), 8) & (os.O_WRONLY | os.O_RDWR)
                why.append(f"{name} -> {target}{' (open for writing)' if written else ''}")
        if why:
            found.append((pid, f"{describe(pid)}: {'; '.join(why)}"))
    return found


def wait_until(predicate, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def kill_and_reap(pids_to_kill, seconds=5):
    for pid in pids_to_kill:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    wait_until(lambda: not any(alive(pid) for pid in pids_to_kill), seconds)


def alive(pid):
    """Whether process `pid` exists and is no zombie."""
    fields = status_of(f"/proc/{pid}/status")
    return bool(fields) and fields.get("State", "Z")[0] not in "ZX"


class Account:
    def __init__(self, name):
        subprocess.run(["useradd", "-M", "-U", "-l", "-K", "UID_MIN=62000", "-K", "UID_MAX=62999",
                        "-K", "GID_MIN=62000", "-K", "GID_MAX=62999", "-d", f"/home/{name}",
                        "-s", "/usr/sbin/nologin", name], check=True)
        entry = subprocess.run(["getent", "passwd", name], check=True, capture_output=True, text=True).stdout
        fields = entry.split(":")
        self.name, self.uid, self.gid = name, int(fields[2]), int(fields[3])

    def as_account(self, *command):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--", *command]


class Result:
    def __init__(self, action, rc, err, seconds):
        self.action, self.rc, self.err, self.seconds = action, rc, err, seconds

    def detail(self):
        ended = f"exit {self.rc}" if self.rc is not None else "did not end"
        return f"-m {self.action}: {ended} after {self.seconds:.1f} s; stderr:\n{self.err or '(empty)'}"


class Installation:
    """A test root T with the script at T/usr/local/libexec/vesk, where its
    state directory is too."""

    def __init__(self, root, script, core, accounts):
        self.root = root
        self.state = f"{root}/usr/local/libexec/vesk"
        self.run_dir = f"{self.state}/run"
        self.script = f"{self.state}/vesk_service.sh"
        os.makedirs(self.state, mode=0o755)
        self.outputs = tempfile.mkdtemp(dir=root, prefix="out-")
        for d in [root, f"{root}/usr", f"{root}/usr/local", f"{root}/usr/local/libexec", self.state]:
            os.chmod(d, 0o755)
        shutil.copy(script, self.script)
        os.chmod(self.script, 0o755)
        os.makedirs(self.run_dir, mode=0o755)
        os.makedirs(f"{root}/home", mode=0o755)
        for account in accounts:
            core_dir = f"{self.state}/cores/{account.uid}"
            os.makedirs(core_dir, mode=0o755)
            os.chmod(f"{self.state}/cores", 0o755)
            shutil.copy(core, f"{core_dir}/mihomo")
            os.chmod(f"{core_dir}/mihomo", 0o755)
            home = self.home(account)
            data = self.data(account)
            os.makedirs(f"{data}/runtimes")
            with open(f"{data}/config.yaml", "w") as f:
                f.write("mixed-port: 7890\n")
            for path in [f"{data}/config.yaml", f"{data}/runtimes"]:
                os.chown(path, account.uid, account.gid)
            path = data
            while path != f"{root}/home":
                os.chown(path, account.uid, account.gid)
                path = os.path.dirname(path)
            os.chmod(home, 0o755)
            os.makedirs(self.work(account), mode=0o755)

    def home(self, account):
        return f"{self.root}/home/{account.name}"

    def data(self, account):
        return f"{self.home(account)}/.local/share/app.vesk.client/mihomo"

    def core(self, account):
        return f"{self.state}/cores/{account.uid}/mihomo"

    def work(self, account):
        return f"{self.run_dir}/{account.uid}"

    def log(self, account):
        return f"{self.run_dir}/{account.uid}.log"

    def core_argv(self, account):
        return [self.core(account), "-d", self.work(account), "-f", f"{self.data(account)}/config.yaml"]

    def set_mode(self, account, mode):
        """What the account's next core does (the work directory may be
        the account's by now; root writes into it all the same)."""
        os.makedirs(self.work(account), exist_ok=True)
        with open(f"{self.work(account)}/hostile-core-mode", "w") as f:
            f.write(mode + "\n")
        os.chmod(f"{self.work(account)}/hostile-core-mode", 0o644)

    def core_pid(self, account):
        text = read_text(f"{self.run_dir}/{account.uid}.pid") or ""
        words = text.split()
        return int(words[0]) if words and words[0].isdigit() else None

    def instance_names(self):
        names = []
        ident = (read_text(f"{self.state}/instance") or "").strip()
        if ident:
            names.append(f"vesk-{ident}")
        # Earlier versions named the installation by namespace and state directory.
        old = hashlib.sha256(f"{NAMESPACE} {self.state}".encode()).hexdigest()[:12]
        names.append(f"vesk-{old}")
        return names

    def command(self, account, action, *args):
        return ["/usr/bin/env", "-i", "PATH=/usr/bin:/bin", f"SUDO_UID={account.uid}",
                "/bin/bash", self.script, "-m", action, *args]

    def background(self, account, action, *args):
        """The script started as sudo starts it; finish() waits for it. Its
        output goes to files: a descriptor a child keeps holds no wait up."""
        err = tempfile.NamedTemporaryFile(dir=self.outputs, delete=False)
        process = subprocess.Popen(self.command(account, action, *args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err, env={})
        return process, err, time.monotonic(), " ".join([action, *args])

    @staticmethod
    def finish(started, seconds=SCRIPT_RUN_SECONDS):
        process, err, begun, action = started
        try:
            rc = process.wait(timeout=max(0.0, begun + seconds - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            rc = None
        err.close()
        return Result(action, rc, read_text(err.name), time.monotonic() - begun)

    def act(self, account, action, *args, seconds=SCRIPT_RUN_SECONDS):
        return self.finish(self.background(account, action, *args), seconds)

    def expect(self, account, action, rc, what, *args):
        result = self.act(account, action, *args)
        check(result.rc == rc, f"{what} (exit {result.rc}, want {rc})", result.detail())
        return result


class Harness:
    def __init__(self, script, core):
        self.script, self.core = script, core
        self.mounts = []
        self.work = os.path.realpath(tempfile.mkdtemp(prefix="vesk-hostile-"))
        self.cgroup_root = cgroup2_mount()
        self.children = []  # the test's own processes, ended at the end
        self.accounts, self.installations = [], []
        self.bystander_pid = None

    def set_up(self):
        script, core = self.script, self.core
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        self.mount("tmpfs", self.work, "tmpfs", "mode=0755")
        os.makedirs(f"{self.work}/etc/upper")
        os.makedirs(f"{self.work}/etc/work")
        self.mount("overlay", "/etc", "overlay",
                   f"lowerdir=/etc,upperdir={self.work}/etc/upper,workdir={self.work}/etc/work")
        tag = f"vesk-h{SELF}"
        self.attacker = Account(tag + "a")
        self.bystander = Account(tag + "c")
        self.accounts = accounts = [self.attacker, self.bystander]
        # A copy of the stand-in every account can run, for the helpers.
        self.helper = f"{self.work}/vesk_hostile_core"
        shutil.copy(core, self.helper)
        os.chmod(self.helper, 0o755)
        self.t1 = Installation(f"{self.work}/t1", script, core, accounts)
        self.t2 = Installation(f"{self.work}/t2", script, core, accounts)
        self.installations = [self.t1, self.t2]

    def mount(self, source, target, fstype, options):
        subprocess.run(["mount", "-t", fstype, "-o", options, source, target], check=True)
        self.mounts.append(target)

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kwargs)
        self.children.append(process)
        return process

    def end(self, process):
        if process.poll() is None:
            process.kill()
        process.wait()

    def close(self):
        for process in self.children:
            if process.poll() is None:
                process.kill()
            process.wait()
        for account in self.accounts:
            kill_and_reap(list(live_tasks(account.uid)))
        for inst in self.installations:
            kill_and_reap([pid for pid, _ in root_holders(inst)])
            for name in inst.instance_names():
                remove_cgroups(f"{self.cgroup_root}/{name}")
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-l", target])
        os.rmdir(self.work)


def cgroup2_mount():
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            dash = fields.index("-")
            if fields[dash + 1] == "cgroup2":
                return fields[4]
    return None


def remove_cgroups(path):
    if not os.path.isdir(path):
        return
    for dirpath, _, _ in sorted(os.walk(path), key=lambda entry: -len(entry[0])):
        try:
            os.rmdir(dirpath)
        except OSError:
            pass


def writable_cgroup2():
    mount = cgroup2_mount()
    if not mount:
        return False
    probe = f"{mount}/vesk-probe-{SELF}"
    try:
        os.mkdir(probe)
        os.rmdir(probe)
        return True
    except OSError:
        return False


# --- Checks after every scenario ---------------------------------------------

def after_scenario(h, name):
    a, c = h.attacker, h.bystander
    left = live_tasks(a.uid)
    if not check(not left, f"{name}: no process of the attacker is left",
                 "\n".join(describe(pid) for pid in left)):
        kill_and_reap(list(left))
    for inst in [h.t1, h.t2]:
        holders = root_holders(inst, a.uid)
        if not check(not holders, f"{name}: no root process serves the attacker's core in {inst.root}",
                     "\n".join(why for _, why in holders)):
            kill_and_reap([pid for pid, _ in holders])
        status = inst.act(a, "status")
        check(status.rc == NOT_RUNNING, f"{name}: status in {inst.root} exits {NOT_RUNNING} with nothing running "
              f"(exit {status.rc})", status.detail())
    check(h.bystander_pid in live_tasks(c.uid) and h.t1.core_pid(c) == h.bystander_pid,
          f"{name}: the bystander's core {h.bystander_pid} runs on, untouched")
    status = h.t1.act(c, "status")
    check(status.rc == 0, f"{name}: the bystander's status exits 0 (exit {status.rc})", status.detail())


def stop_and_expect_gone(h, inst, what):
    inst.expect(h.attacker, "stop", 0, f"{what}: stop exits 0")
    left = live_tasks(h.attacker.uid)
    check(not left, f"{what}: after the stop no thread of the attacker runs",
          "\n".join(f"{describe(pid)}: threads {tids}" for pid, tids in left.items()))


# --- Scenarios ----------------------------------------------------------------

def main_thread_exits(h):
    """The core's main thread exits while another thread runs on: at once,
    or once the core has run for a second."""
    inst, a = h.t1, h.attacker
    for delay in (0, 1000):
        what = f"thread-exit after {delay} ms"
        inst.set_mode(a, f"thread-exit {delay}")
        if inst.expect(a, "start", 0, f"{what}: start exits 0").rc == 0:
            pid = inst.core_pid(a)

            def leader_zombie_thread_running():
                leader = status_of(f"/proc/{pid}/status") if pid else None
                return leader and leader["State"].startswith("Z") and live_tasks(a.uid).get(pid)
            check(wait_until(leader_zombie_thread_running, 5),
                  f"{what}: the core {pid}'s leader is a zombie while its other thread runs",
                  f"tasks of the attacker: {live_tasks(a.uid)}")
            inst.expect(a, "status", 0, f"{what}: status exits 0 while the thread runs")
        stop_and_expect_gone(h, inst, what)
        inst.expect(a, "status", NOT_RUNNING, f"{what}: status exits 3 after the stop")


def children_ignore_term(h):
    """300 processes, each in a session of its own, that ignore SIGTERM."""
    inst, a = h.t1, h.attacker
    inst.set_mode(a, "fork-ignore-term 300")
    inst.expect(a, "start", 0, "ignore-term: start exits 0")
    count = wait_until(lambda: len(live_tasks(a.uid)) >= 301 and len(live_tasks(a.uid)), 30)
    check(count, f"ignore-term: the core and its 300 children run ({len(live_tasks(a.uid))} processes)")
    inst.expect(a, "status", 0, "ignore-term: status exits 0")
    stop_and_expect_gone(h, inst, "ignore-term")


def account_copies_of_the_core(h):
    """200 copies of the account's core file that the account runs itself,
    stopped (SIGSTOP), beside the privileged core."""
    inst, a = h.t1, h.attacker
    inst.set_mode(a, "plain")
    copies = [h.spawn(a.as_account(*inst.core_argv(a)), stdout=subprocess.DEVNULL) for _ in range(200)]
    core_file = inst.core(a)
    started = wait_until(lambda: all(exe_of(p.pid) == core_file for p in copies), 20)
    for process in copies:
        os.kill(process.pid, signal.SIGSTOP)
    check(started, "copies: 200 copies of the core file run as the attacker")
    inst.expect(a, "status", NOT_RUNNING, "copies: status exits 3 with only the account's copies running")
    inst.expect(a, "start", 0, "copies: start exits 0")
    core = inst.core_pid(a)
    inst.expect(a, "status", 0, "copies: status exits 0 with the privileged core running")
    inst.expect(a, "stop", 0, "copies: stop exits 0")
    check(core is not None and core not in live_tasks(a.uid), f"copies: the stop ended the privileged core {core}")
    inst.expect(a, "status", NOT_RUNNING, "copies: status exits 3 after the stop although the copies run")
    touched = []
    for process in copies:
        fields = status_of(f"/proc/{process.pid}/status")
        term = 1 << (signal.SIGTERM - 1)
        if (not fields or not fields["State"].startswith("T") or
                (int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)) & term):
            touched.append(f"{process.pid}: {fields and fields['State']}, pending {fields and fields['ShdPnd']}")
    check(not touched, f"copies: all 200 copies still run, stopped, with no SIGTERM pending ({len(touched)} touched)",
          "\n".join(touched[:10]))
    for process in copies:
        h.end(process)


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def line_reader(stream):
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in stream], daemon=True).start()
    return lines


def next_line(lines, seconds=10):
    try:
        return lines.get(timeout=seconds)
    except queue.Empty:
        return None


def stdout_handed_away(h):
    """The core passes its stdout to another process of the account, which
    keeps it and writes to it."""
    inst, a = h.t1, h.attacker
    socket_path = f"{inst.home(a)}/hand.sock"
    receiver = h.spawn(a.as_account(h.helper, "--receive", socket_path), stdout=subprocess.PIPE, text=True)
    said = line_reader(receiver.stdout)
    received = [0]

    def got(count, seconds=5):
        deadline = time.monotonic() + seconds
        while received[0] < count and time.monotonic() < deadline:
            try:
                line = said.get(timeout=0.1)
            except queue.Empty:
                continue
            if line.startswith("received "):
                received[0] = int(line.split()[1])
        return received[0] >= count
    check(next_line(said) == "listening", "hand-stdout: the account's receiver listens")
    inst.set_mode(a, f"hand-stdout {socket_path}")
    inst.expect(a, "start", 0, "hand-stdout: start exits 0")
    handed = got(1) and wait_until(lambda: "written by the receiver" in (read_text(inst.log(a)) or ""), 5)
    check(handed, "hand-stdout: the receiver holds the core's stdout and its lines reach the log")
    inst.expect(a, "stop", 0, "hand-stdout: stop exits 0")
    holders = root_holders(inst, a.uid)
    check(not holders, "hand-stdout: after the stop no root process serves the core (log writer, cgroup)",
          "\n".join(why for _, why in holders))
    kill_and_reap([pid for pid, _ in holders])
    before = root_holders(inst)
    for round_ in range(1, 11):
        start = inst.act(a, "start")
        handed = got(round_ + 1)
        stop = inst.act(a, "stop")
        if not check(start.rc == 0 and stop.rc == 0 and handed,
                     f"hand-stdout: round {round_}: start and stop exit 0 (exits {start.rc}, {stop.rc}), "
                     f"stdout handed ({handed})", start.detail() + "\n" + stop.detail()):
            break
    after = root_holders(inst)
    new = [why for pid, why in after if pid not in dict(before)]
    check(not new, f"hand-stdout: ten rounds leave no root process behind ({len(before)} before, {len(after)} after)",
          "\n".join(new))
    h.end(receiver)


def held_install_reader(h):
    """The account takes over the pipe of the reader of its staged core and
    never lets it go."""
    inst, a = h.t1, h.attacker
    staged = f"{inst.data(a)}/runtimes/runtime.staged"
    # Large, so that its reader runs long enough to be caught.
    with open(h.core, "rb") as f:
        content = f.read()
    content += b"\0" * (64 * 1024 * 1024 - len(content))
    with open(staged, "wb") as f:
        f.write(content)
    os.chown(staged, a.uid, a.gid)
    with open(inst.core(a), "rb") as f:
        core_before = hashlib.sha256(f.read()).hexdigest()
    install = inst.background(a, "install", hashlib.sha256(content).hexdigest())
    reader = catch_reader(a, staged, install[0])
    if not check(reader is not None, "held reader: the account's reader of the staged core was caught (stopped)"):
        result = inst.finish(install)
        print(f"    the install ended first: {result.detail()}")
        return
    pipe, reader_name = os.readlink(f"/proc/{reader}/fd/1"), describe(reader)[:40]
    # The account opens the pipe again through /proc/READER/fd/1, or where
    # the kernel refuses that (the pipe is root's), copies the descriptor.
    holder = h.spawn(a.as_account(h.helper, "--hold", str(reader), "1"), stdout=subprocess.PIPE, text=True)
    how = next_line(line_reader(holder.stdout)) or ""
    check(how.startswith("held by"), f"held reader: the account {how or 'did not take'} the reader's pipe ({pipe}) "
          f"and killed the reader {reader_name}")
    held_at = time.monotonic()
    stop = inst.act(a, "stop")
    check(stop.rc == 0, f"held reader: the account's stop exits 0 meanwhile ({stop.seconds:.1f} s, exit {stop.rc})",
          stop.detail())
    result = inst.finish(install, seconds=90 + held_at - install[2])
    took = time.monotonic() - held_at
    check(result.rc not in (None, 0),
          f"held reader: the install ends, failing, while the pipe is held (exit {result.rc}, {took:.1f} s after "
          f"the pipe was taken)", result.detail())
    with open(inst.core(a), "rb") as f:
        check(hashlib.sha256(f.read()).hexdigest() == core_before, "held reader: the account's core is unchanged")
    h.end(holder)
    os.remove(staged)


def catch_reader(account, staged, install, seconds=20):
    """Stops the account's reader of `staged` once it runs as the account's
    own (a program it executed after it took the account's ids), before it
    has written the whole file: the first process of the account whose
    command line names vesk-read or the staged file."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and install.poll() is None:
        for pid in pids():
            # /proc/PID is the account's once the process is its own.
            try:
                if os.stat(f"/proc/{pid}").st_uid != account.uid:
                    continue
            except OSError:
                continue
            argv = (read_text(f"/proc/{pid}/cmdline") or "").split("\0")
            shell = argv[0].endswith("bash") and "vesk-read" in argv
            if (shell or (argv[0] == "cat" and staged in argv)) and here(f"/proc/{pid}"):
                os.kill(pid, signal.SIGSTOP)
                return pid
    return None


def two_installations(h):
    """The same account has a core in each of two installations."""
    a = h.attacker
    for inst in (h.t1, h.t2):
        inst.set_mode(a, "plain")
        inst.expect(a, "start", 0, f"two installations: start in {inst.root} exits 0")
    first, second = h.t1.core_pid(a), h.t2.core_pid(a)
    check(first and second and first != second and {first, second} <= set(live_tasks(a.uid)),
          f"two installations: both cores run ({first}, {second})")
    h.t1.expect(a, "stop", 0, "two installations: the first one's stop exits 0")
    running = live_tasks(a.uid)
    check(first not in running and second in running,
          f"two installations: the first one's stop ended its core {first} alone "
          f"(running: {sorted(running)})")
    h.t2.expect(a, "status", 0, "two installations: the second one's status still exits 0")
    h.t1.expect(a, "status", NOT_RUNNING, "two installations: the first one's status exits 3")
    h.t2.expect(a, "stop", 0, "two installations: the second one's stop exits 0")
    check(not live_tasks(a.uid), "two installations: the second one's stop ended its core")


def start_stop_race_under_load(h):
    """Starts raced by stops while every CPU is busy twice over."""
    inst, a = h.t1, h.attacker
    loops = [h.spawn(["timeout", "120", "/bin/sh", "-c", "while :; do :; done"])
             for _ in range(2 * len(os.sched_getaffinity(0)))]
    try:
        bad = []
        for round_ in range(20):
            # The core forks children of its own a little later each round,
            # so that some stops meet it while it forks.
            inst.set_mode(a, f"late-fork 4 {round_ * 50}")
            start = inst.background(a, "start")
            stop = inst.act(a, "stop")
            start = inst.finish(start)
            if start.rc != 0 or stop.rc != 0:
                bad.append(f"round {round_}: {start.detail()}\n{stop.detail()}")
        check(not bad, f"race: 20 rounds of start and stop each exit 0 ({len(bad)} did not)", "\n".join(bad))
        inst.expect(a, "stop", 0, "race: the last stop exits 0")
        time.sleep(3)
        left = live_tasks(a.uid)
        check(not left, "race: 3 s after the last stop no process of the attacker runs",
              "\n".join(describe(pid) for pid in left))
        inst.expect(a, "status", NOT_RUNNING, "race: status exits 3")
    finally:
        for process in loops:
            process.terminate()
            process.wait()


SCENARIOS = [
    ("thread-exit", main_thread_exits),
    ("ignore-term", children_ignore_term),
    ("copies", account_copies_of_the_core),
    ("hand-stdout", stdout_handed_away),
    ("held reader", held_install_reader),
    ("two installations", two_installations),
    ("race", start_stop_race_under_load),
]


def machine_namespace():
    """The mount namespace this test was started from: PID 1's, or where
    that is hidden, the parent's (unshare executes the test in its place)."""
    for pid in (1, os.getppid()):
        try:
            return os.readlink(f"/proc/{pid}/ns/mnt")
        except OSError:
            pass
    return None


def main():
    os.umask(0o022)
    if len(sys.argv) != 3:
        print("usage: hostile_core_test.py SCRIPT HOSTILE_CORE", file=sys.stderr)
        return 2
    script, core = (os.path.realpath(arg) for arg in sys.argv[1:])
    if os.geteuid() != 0:
        print("skipped: needs root (accounts, cgroups and a private mount namespace)")
        return SKIP
    if not writable_cgroup2():
        print("skipped: no writable cgroup v2 hierarchy, without which the script starts no core")
        return SKIP
    if NAMESPACE == machine_namespace():
        print("error: run this in a mount namespace of its own (unshare -m -n --): it overlays /etc",
              file=sys.stderr)
        return 1
    for tool in ["useradd", "setpriv", "mount", "getent", "timeout"]:
        if shutil.which(tool) is None:
            print(f"error: {tool} is missing", file=sys.stderr)
            return 1
    h = Harness(script, core)
    try:
        h.set_up()
        c = h.bystander
        h.t1.set_mode(c, "plain")
        h.t1.expect(c, "start", 0, "the bystander's core starts")
        h.bystander_pid = h.t1.core_pid(c)
        for name, scenario in SCENARIOS:
            print(f"--- {name}: {' '.join(scenario.__doc__.split())}", flush=True)
            try:
                scenario(h)
            except Exception:
                check(False, f"{name}: the scenario ran to its end", traceback.format_exc())
                h.t1.act(h.attacker, "stop")
                h.t2.act(h.attacker, "stop")
            after_scenario(h, name)
        h.t1.expect(c, "stop", 0, "the bystander's stop exits 0")
        check(not live_tasks(c.uid) and not root_holders(h.t1, c.uid),
              "nothing of the bystander's core is left")
    finally:
        h.close()
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
