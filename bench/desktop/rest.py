"""CPU at rest and the connected soak, on the demonstration program and the
bare WebKitGTK window. Started by cpu_bench.sh and soak.sh, which run the
fake account service and store the demonstration key and account:
  rest.py cpu  BUILD WORK URL CA SECONDS
  rest.py soak BUILD WORK URL CA MINUTES WARMUP_MINUTES [SHOT.png]
(SHOT.png: the node sheet open the first time; SHOT-closed.png: closed again)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

# The stand-in core is not the application; its share is shown on its own.
CORE = "vesk_fake_proxy"
# Where the window's controls are on the 1280x900 screen: the window is
# 400x770, centred.
SPLIT_MODE = (521, 560)
NODE_CARD = (640, 657)


class Demo:
    def __init__(self, build, work, url, ca, tray):
        self.tray = tray
        self.log = open(os.path.join(work, "demo.log"), "w")
        self.proc = subprocess.Popen([os.path.join(build, "demo", "vesk_demo"), url, ca, os.path.join(work, "app")],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        if not desktop.wait_viewable("Vesk", 120, self.proc):
            raise SystemExit("the demonstration window never appeared; see %s" % self.log.name)
        if not tray.registered.wait(30):
            raise SystemExit("the tray never registered")

    def connect(self):
        # A first start installs the core before it can connect, and a toggle
        # in that time is refused; so a refused toggle is tried again.
        for _ in range(5):
            if not self.tray.wait_entry("Enable", 60) or not self.tray.click("Enable"):
                raise SystemExit("no Enable entry in the tray menu")
            if self.tray.wait_entry("Disable", 30):
                return
        raise SystemExit("the connection never came up; see %s" % self.log.name)

    def quit(self):
        self.tray.click("Quit Vesk")
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def bare_window(build, work):
    log = open(os.path.join(work, "bare.log"), "w")
    proc = subprocess.Popen([os.path.join(build, "bench", "vesk_bench_bare_webview")], stdout=log,
                            stderr=subprocess.STDOUT)
    if not desktop.wait_viewable("Bare", 120, proc):
        raise SystemExit("the bare window never appeared")
    return proc


def cpu(build, work, url, ca, seconds):
    settle = 5
    rows = []
    bare = bare_window(build, work)
    time.sleep(settle)
    rows.append(("bare window, shown", desktop.cpu_percent(bare.pid, seconds), None))
    bare.terminate()
    bare.wait()

    tray = desktop.Tray()
    x = desktop.X()
    demo = Demo(build, work, url, ca, tray)
    time.sleep(settle)
    rows.append(("vesk, disconnected, shown", desktop.cpu_percent(demo.proc.pid, seconds, skip=(CORE,)), None))
    demo.connect()
    time.sleep(settle)
    core = [pid for pid, name in desktop.tree(demo.proc.pid) if name == CORE]
    core_before = desktop.cpu_ticks(core)
    rows.append(("vesk, connected, shown", desktop.cpu_percent(demo.proc.pid, seconds, skip=(CORE,)),
                 100.0 * (desktop.cpu_ticks(core) - core_before) / desktop.CLK_TCK / seconds))
    if not x.close("Vesk") or not desktop.wait_hidden("Vesk", 30):
        raise SystemExit("closing the window did not hide it to the tray")
    time.sleep(settle)
    core_before = desktop.cpu_ticks(core)
    rows.append(("vesk, connected, hidden", desktop.cpu_percent(demo.proc.pid, seconds, skip=(CORE,)),
                 100.0 * (desktop.cpu_ticks(core) - core_before) / desktop.CLK_TCK / seconds))
    demo.quit()

    print("CPU at rest over %d s, percent of one core (the process and its web processes)" % seconds)
    print("%-28s %8s %14s   %s" % ("", "CPU", "stand-in core", "by process"))
    for name, (share, by_name), core_share in rows:
        parts = ", ".join("%s %.2f%%" % item for item in sorted(by_name.items()))
        print("%-28s %7.2f%% %14s   %s" % (name, share, "" if core_share is None else "%.2f%%" % core_share, parts))


def soak(build, work, url, ca, minutes, warmup, shot):
    tray = desktop.Tray()
    x = desktop.X()
    demo = Demo(build, work, url, ca, tray)
    demo.connect()
    time.sleep(2)
    x.click(*SPLIT_MODE)  # the node sheet opens from the node card, which smart mode disables
    time.sleep(2)
    readings = []
    start = time.monotonic()
    for minute in range(minutes):
        x.click(*NODE_CARD)
        time.sleep(3)
        if minute == 0 and shot:
            desktop.screenshot(shot)
        x.key("Escape")
        time.sleep(2)
        if minute == 0 and shot:
            desktop.screenshot(shot.replace(".png", "-closed.png"))
        kib = desktop.private_memory(demo.proc.pid, skip=(CORE,))
        readings.append(kib)
        print("minute %3d  private memory %7d KiB" % (minute + 1, kib), flush=True)
        if demo.proc.poll() is not None:
            raise SystemExit("the application ended during the soak")
        # The next cycle starts a minute after the previous one.
        time.sleep(max(0.0, start + 60 * (minute + 1) - time.monotonic()))
    connected = tray.wait_entry("Disable", 5)
    demo.quit()
    if len(readings) <= warmup:
        raise SystemExit("the soak must run longer than its warm-up")
    first, last = readings[warmup], readings[-1]
    change = 100.0 * (last - first) / first
    print("after %d minutes of warm-up: first %d KiB, last %d KiB, %+.1f%%" % (warmup, first, last, change))
    print("still connected at the end: %s" % ("yes" if connected else "no"))
    print("flat (within 5%%): %s" % ("yes" if abs(change) <= 5.0 else "no"))


def main():
    mode, build, work, url, ca = sys.argv[1:6]
    if mode == "cpu":
        cpu(build, work, url, ca, int(sys.argv[6]))
    elif mode == "soak":
        soak(build, work, url, ca, int(sys.argv[6]), int(sys.argv[7]), sys.argv[8] if len(sys.argv) > 8 else None)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
