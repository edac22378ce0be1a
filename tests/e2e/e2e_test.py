#!/usr/bin/env python3
"""The application as a user meets it: the real window, page and tray of
vesk_e2e_app, started by WebKitWebDriver and driven by clicks and keys in the
page, against the fake account service (vesk_fake_account_service, re-scripted
on SIGHUP) and the fake proxy core, which the application downloads, checks
and installs through the real service script under a temporary root. The
selection is read back from the core's control API, the tray's menu over
D-Bus through a StatusNotifierWatcher of the test's own. At the end every log
of the run is searched for the account key and the control secret.
Run by CTest inside xvfb-run and dbus-run-session, as root:
  e2e_test.py --app VESK_E2E_APP --service FAKE_SERVICE --core FAKE_CORE
Prints one "ok: ..." line per step; exits 77 when it cannot run here.
"""
import argparse
import hashlib
import json
import os
import pwd
import queue
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from tray_dbus import Watcher, click, find, item_properties, menu_layout, outline  # noqa: E402
from webdriver import ELEMENT, ENTER, ESCAPE, Driver, WebDriverError, end_process  # noqa: E402

DRIVER = "/usr/bin/WebKitWebDriver"
SKIP = 77
LIMIT = 40  # seconds for any one condition; generous for a loaded machine


class Failed(Exception):
    pass


def step(what):
    print("ok:", what, flush=True)


def until(fn, what, limit=LIMIT):
    """Polls `fn` until it gives a true value, which it returns; fails with `what`."""
    deadline = time.time() + limit
    last = None
    while time.time() < deadline:
        try:
            last = fn()
            if last:
                return last
        except (WebDriverError, GLib.Error, OSError, ValueError, KeyError, IndexError) as e:
            last = e
        time.sleep(0.1)
    raise Failed("%s (last seen: %r)" % (what, last))


def account(enabled):
    return {
        "uuid": "u-e2e", "enable": 1 if enabled else 0,
        "traffic": {"used": 0, "total": 0, "remaining": 0},
        "nodes": [
            {"node_id": 11, "node_name": "Tokyo 1", "node_type": "vless", "connect_add": "n11.example",
             "node_port": 443, "tls": "tls", "pro_node": False, "country": "jp"},
            {"node_id": 12, "node_name": "Berlin 2", "node_type": "vless", "connect_add": "n12.example",
             "node_port": 443, "tls": "tls", "pro_node": False, "country": "de"},
            {"node_id": 13, "node_name": "Paris 3", "node_type": "vless", "connect_add": "n13.example",
             "node_port": 443, "tls": "tls", "pro_node": False, "country": "fr"},
        ],
    }


def window_map_state(title="Vesk"):
    """The X map state ("IsViewable", "IsUnMapped", ...) of the top-level
    window named `title`, or None while there is none."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "%s":' % re.escape(title), line)
        if match:
            info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True, text=True,
                                  timeout=10).stdout
            state = re.search(r"Map State: (\w+)", info)
            return state.group(1) if state else None
    return None


def open_and_still(s, panel_css):
    """True once the panel `panel_css` is open and has stopped moving: a click
    on a panel that still slides in can land beside its target."""
    return s.run("const panel = document.querySelector(\".ui-overlay[data-state='open'] \" + arguments[0]);"
                 "return panel !== null && document.getAnimations().every((a) => a.playState !== 'running');",
                 panel_css)


def click_when_ready(s, locate, what):
    """Clicks what `locate` finds once it can take the click (panels slide in
    before their contents can be clicked)."""
    refusals = []

    def attempt():
        element = locate()
        if element is None:
            return False
        try:
            s.click(element)
        except WebDriverError as e:
            if e.error in ("element not interactable", "element click intercepted", "stale element reference"):
                refusals[:] = [str(e), s.run("const r = arguments[0].getBoundingClientRect(); const h = "
                                             "document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); "
                                             "return [r.x, r.y, r.width, r.height, innerWidth, innerHeight, "
                                             "h && h.outerHTML.slice(0, 200), arguments[0].parentElement.outerHTML.slice(0, 600)];", {ELEMENT: element})]
                return False
            raise
        return True

    try:
        until(attempt, what)
    except Failed as e:
        raise Failed("%s %s" % (e, refusals)) from None


def submit_and_install(s, field):
    """Submits the key in the onboarding `field` with Enter and waits through
    the core's installation to the home screen; the percentages the
    installation overlay showed, in order (at least one). An error shown on
    the onboarding screen fails at once."""
    s.type(field, ENTER)
    progress = set()

    def overlay_done():
        label = s.text(".runtime-progress-label")
        if label:
            progress.add(label)
        error = s.text("#onboarding-error")
        if error:
            raise Failed("onboarding shows the error %r" % error)
        return s.find(".home-page") is not None

    until(overlay_done, "the home screen after the installation", limit=90)
    percents = sorted(int(p.rstrip("%")) for p in progress if re.fullmatch(r"\d+%", p))
    if not percents:
        raise Failed("the installation overlay showed no progress: %r" % sorted(progress))
    return percents


class Service:
    """The fake account service, started and stopped by its own pid."""

    def __init__(self, binary, work, log_path):
        self.script_path = os.path.join(work, "service-script.json")
        self.write({"actions": {}})
        self.log = open(log_path, "w")
        self.lines = queue.Queue()
        self.proc = subprocess.Popen([binary, os.path.join(work, "service-tls"), self.script_path],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        threading.Thread(target=self.read, daemon=True).start()
        self.base_url = self.wait_line("base url: ")[len("base url: "):]
        self.ca_file = self.wait_line("ca file: ")[len("ca file: "):]
        self.wait_line("script loaded")

    def read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_line(self, prefix, limit=LIMIT):
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                break
            if line.startswith(prefix):
                return line
        raise Failed("the fake account service did not say %r" % prefix)

    def write(self, script):
        tmp = self.script_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(script, f)
        os.replace(tmp, self.script_path)

    def rescript(self, script):
        """Replaces the running service's script and waits until it has read it."""
        self.write(script)
        self.proc.send_signal(signal.SIGHUP)
        self.wait_line("script loaded")

    def stop(self):
        end_process(self.proc)
        self.log.close()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def runs(pid, program):
    try:
        return os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(program)
    except OSError:
        return False


def read_int(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


class Core:
    """The running core of the account `uid` as the service script under
    `root` ("/" for the system's own paths) records it, and its control API
    as the core's configuration describes it."""

    def __init__(self, root, uid):
        # The core installed for this account alone.
        self.executable = os.path.join(root, "usr/local/libexec/vesk/cores/%d/mihomo" % uid)
        self.pid_file = os.path.join(root, "usr/local/libexec/vesk/run/%d.pid" % uid)
        self.log_file = os.path.join(root, "usr/local/libexec/vesk/run/%d.log" % uid)
        home = pwd.getpwuid(uid).pw_dir.lstrip("/")
        self.config = os.path.join(root, home, ".local/share/app.vesk.client/mihomo/config.yaml")

    def pid(self):
        pid = read_int(self.pid_file)
        return pid if pid and pid_alive(pid) else None

    def controller(self):
        with open(self.config) as f:
            text = f.read()
        address = re.search(r'^"?external-controller"?:\s*"([^"]+)"', text, re.M).group(1)
        secret = re.search(r'^"?secret"?:\s*"([^"]+)"', text, re.M).group(1)
        return address, secret

    def get(self, path):
        address, secret = self.controller()
        req = urllib.request.Request("http://%s%s" % (address, path), headers={"Authorization": "Bearer " + secret})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=5) as reply:
            return json.loads(reply.read().decode())

    def now(self, group):
        return self.get("/proxies/" + group)["now"]


def service_script(service, core_path, good_key, enabled):
    """The fake account service's script: the account of `good_key`
    (`enabled` or not), every other key refused, and the core at `core_path`
    offered for download, slowly enough that the installation overlay shows
    its progress."""
    core_bytes = open(core_path, "rb").read()
    return {
        "actions": {
            "info": {"status": 401, "body": {}},
            "get_mihomo_core_url": {"body": {"cores": {"linux-x64": {
                "url": service.base_url.replace("/api", "/core/mihomo"),
                "sha256": hashlib.sha256(core_bytes).hexdigest(),
                "size": len(core_bytes), "version": "v0-e2e"}}}},
        },
        "keys": {good_key: {"info": {"body": account(enabled)}}},
        "downloads": {"/core/mihomo": {"file": core_path, "chunkSize": max(len(core_bytes) // 40, 4096),
                                       "chunkDelayMs": 60}},
    }


class Tray:
    def __init__(self, bus, watcher):
        self.bus = bus
        self.watcher = watcher
        self.item = None
        self.menu_path = None

    def attach(self):
        until(lambda: self.watcher.items, "the indicator registered with the watcher")
        self.item = self.watcher.items[-1]
        self.menu_path = until(lambda: item_properties(self.bus, self.item).get("Menu"), "the item names its menu")

    def layout(self):
        return menu_layout(self.bus, self.item, self.menu_path)

    def outline(self):
        return outline(self.layout())

    def has(self, *labels):
        lines = [line.strip() for line in self.outline()]
        return all(label in lines for label in labels)

    def click(self, label):
        entry = until(lambda: find(self.layout(), label), "the tray menu offers %r" % label)
        click(self.bus, self.item, self.menu_path, entry)


def run(args, work, logs):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    tray = Tray(bus, Watcher(bus))

    good_key = "E2E-" + secrets.token_hex(12)
    bad_key = "E2E-REJECTED-" + secrets.token_hex(6)
    core_bytes = open(args.core, "rb").read()

    service = Service(args.service, work, logs["service"])
    stoppers = [service.stop]
    try:
        def script(enabled):
            return service_script(service, args.core, good_key, enabled)

        service.rescript(script(True))
        step("the fake account service serves the account and the core (%d bytes)" % len(core_bytes))

        driver_log = open(logs["app"], "w")
        env = dict(os.environ, VESK_LOG="debug", VESK_LOG_STYLE="never")
        stoppers.append(driver_log.close)
        driver = Driver(DRIVER, driver_log, env=env)
        stoppers.append(driver.stop)
        app_args = ["--work", work, "--service", service.base_url, "--ca", service.ca_file]
        s = driver.session(args.app, app_args)
        stoppers.append(s.end)
        app_pid = until(lambda: read_int(os.path.join(work, "app.pid")), "the application wrote its pid")
        step("WebKitWebDriver started the application (pid %d) and opened a session on its window" % app_pid)
        tray.attach()
        step("the tray icon registered with the test's watcher")

        # ---- onboarding
        field = until(lambda: s.find("#onboarding-key"), "the onboarding screen shows the key field")
        until(lambda: s.run("return document.activeElement && document.activeElement.id;") == "onboarding-key",
              "the key field has the focus")
        s.type(field, bad_key)
        click_when_ready(s, lambda: s.find_by_text("button", "Continue"), "Continue")
        until(lambda: s.text("#onboarding-error") == "Key is invalid or expired", "the rejected key shows its error")
        step("a rejected key shows \"Key is invalid or expired\"")

        s.clear(field)
        s.type(field, "  " + good_key + "  ")
        until(lambda: s.run("return document.querySelector('#onboarding-key').value;") == "  " + good_key + "  ",
              "the field holds just the new key")
        until(lambda: s.text("#onboarding-error") == "", "typing cleared the error")
        percents = submit_and_install(s, field)
        step("the overlay showed the download's progress (%s) and the home screen followed" %
             ", ".join("%d%%" % p for p in percents[:3] + percents[-2:]))
        installed = Core(os.path.join(work, "root"), os.getuid()).executable
        if open(installed, "rb").read() != core_bytes:
            raise Failed("the installed core is not the downloaded one")
        step("the downloaded core is installed under the privileged layout")
        until(lambda: s.text(".connection-status") == "Disconnected", "the home screen shows Disconnected")
        until(lambda: tray.has("Enable", "Show Main Window", "Quit Vesk"), "the tray menu offers Enable")
        step("home: Disconnected; the tray offers Enable")

        # ---- connect, selection, mode, node, latency
        core = Core(os.path.join(work, "root"), os.getuid())
        click_when_ready(s, lambda: s.find(".connection-dial"), ".connection-dial")
        until(lambda: s.text(".connection-status") == "Connected", "the page shows Connected", limit=60)
        first_core = until(core.pid, "the service script recorded a running core")
        until(lambda: core.now("PROXY") == "Tokyo 1", "the core routes PROXY through Tokyo 1")
        step("connected: core pid %d, PROXY now %r, FINAL now %r" % (first_core, core.now("PROXY"),
                                                                    core.now("FINAL")))
        if core.now("FINAL") != "DIRECT":
            raise Failed("split mode leaves FINAL on DIRECT, not %r" % core.now("FINAL"))
        until(lambda: tray.has("Disable"), "the tray menu offers Disable")
        until(lambda: item_properties(bus, tray.item).get("IconName") == "mode.split.on", "the tray icon shows On")
        step("the tray follows: Disable offered, icon mode.split.on")

        click_when_ready(s, lambda: s.find("#mode-option-global"), "#mode-option-global")
        until(lambda: core.now("FINAL") == "PROXY", "global mode routes FINAL through PROXY")
        until(lambda: s.run("return document.querySelector('#mode-option-global').getAttribute('aria-checked');")
              == "true", "the page marks Global")
        until(lambda: tray.outline()[2:6] == ["Global", "  [ ] Split", "  [ ] Smart", "  [x] Global"],
              "the tray's mode submenu marks Global")
        step("mode Global: FINAL now PROXY, the page and the tray mark Global")

        click_when_ready(s, lambda: s.find(".node-summary"), "the node summary card")
        until(lambda: open_and_still(s, ".nodes-sheet .node-row"), "the node sheet lists the nodes")
        click_when_ready(s, lambda: s.find_by_text(".nodes-sheet .node-row .summary-title", "Berlin 2"),
                         "the node sheet lists Berlin 2")
        until(lambda: core.now("PROXY") == "Berlin 2", "the core routes PROXY through Berlin 2")
        until(lambda: s.text(".node-summary .summary-title") == "Berlin 2", "the summary card names Berlin 2")
        until(lambda: tray.has("[x] \U0001F1E9\U0001F1EA Berlin 2"), "the tray's node submenu marks Berlin 2")
        step("node Berlin 2: PROXY now Berlin 2, the summary card and the tray's node submenu name it")

        # The sheet closes once the selection is made; it is opened again for the latency test.
        until(lambda: s.find(".ui-overlay[data-state='open']") is None, "the node sheet closed after the choice")
        click_when_ready(s, lambda: s.find(".node-summary"), "the node summary card")
        until(lambda: open_and_still(s, ".nodes-sheet"), "the node sheet opened again")
        click_when_ready(s, lambda: s.find(".nodes-sheet [aria-label='Test latency']"), "the Test latency button")
        badges = until(lambda: s.run("return [...document.querySelectorAll('.nodes-sheet .delay-badge')]"
                                     ".map((e) => e.textContent);"), "the node sheet shows latencies")
        if "50ms" not in badges:
            raise Failed("the fake core's 50 ms latency is not shown: %r" % badges)
        step("the latency test shows %s" % ", ".join(badges))
        s.press(ESCAPE)
        until(lambda: s.find(".ui-overlay[data-state='open']") is None, "the node sheet closed")

        # ---- the watchdog
        os.kill(first_core, signal.SIGKILL)
        second_core = until(lambda: (lambda p: p if p and p != first_core else None)(core.pid()),
                            "the watchdog started the core again", limit=90)
        until(lambda: s.text(".connection-status") == "Connected", "the page shows Connected again", limit=60)
        until(lambda: core.now("PROXY") == "Berlin 2" and core.now("FINAL") == "PROXY",
              "the restarted core has the selection back")
        step("core %d killed; the watchdog started core %d with the selection back" % (first_core, second_core))

        # ---- disconnect
        click_when_ready(s, lambda: s.find(".connection-dial"), ".connection-dial")
        until(lambda: s.text(".connection-status") == "Disconnected", "the page shows Disconnected")
        # "Disconnected" comes once the core has ended, not before.
        if pid_alive(second_core):
            raise Failed("the page showed Disconnected while core %d still ran" % second_core)
        until(lambda: tray.has("Enable"), "the tray menu offers Enable again")
        step("disconnected: the core is gone, the tray offers Enable")

        # ---- theme and language
        click_when_ready(s, lambda: s.find("[aria-label='Settings']"), "[aria-label='Settings']")
        until(lambda: open_and_still(s, ".settings-panel"), "the settings panel opened")

        def choose(select_css, label):
            trigger = select_css + " .ui-select-trigger"

            def open_menu():
                if s.find(".ui-select-menu") is not None:
                    return True
                # The selects are disabled while the previous choice is saved.
                if not s.run("return document.querySelector(arguments[0]).disabled;", trigger):
                    s.click(s.find(trigger))
                return False

            until(open_menu, "the select %s opens its list" % select_css)
            click_when_ready(s, lambda: s.find_by_text(".ui-select-menu [role='option']", label), "the option %r" % label)

        choose(".settings-theme-select", "Dark")
        until(lambda: s.run("return document.documentElement.getAttribute('data-theme');") == "dark",
              "the page's data-theme is dark")
        step("theme Dark: data-theme is dark")
        choose(".settings-locale-select", "Русский")
        until(lambda: s.text(".settings-panel h2") == "Настройки", "the settings title is in Russian")
        click_when_ready(s, lambda: s.find(".ui-overlay[data-state='open'] .settings-panel header button"),
                         "the settings' close button")
        until(lambda: s.text(".connection-status") == "Отключено", "the status is in Russian")
        until(lambda: tray.has("Включить", "Показать главное окно", "Выйти из Vesk"), "the tray menu is in Russian")
        step("language Русский: the page and the tray menu speak Russian")

        # ---- close to the tray, reopen from it
        until(lambda: window_map_state() == "IsViewable", "the window is shown on the X server")
        close = until(lambda: s.find(".window-control-close"), "the title bar's close button")
        # The driver answers a click once the view has drawn again, which a
        # hidden window does not do until it is shown. The click's request
        # stays open on a thread of its own meanwhile: a driver whose client
        # has gone away dies when it writes the late answer.
        closing = threading.Thread(target=lambda: s.click(close, timeout=300), daemon=True)
        closing.start()
        until(lambda: window_map_state() == "IsUnMapped", "the window is hidden")
        if not pid_alive(app_pid):
            raise Failed("closing the window ended the application")
        step("the window's close button hid it to the tray; the application runs on")
        tray.click("Показать главное окно")
        until(lambda: window_map_state() == "IsViewable", "the window is shown again")
        until(lambda: s.run("return document.visibilityState;") == "visible", "the page is visible again")
        closing.join(60)
        if closing.is_alive():
            raise Failed("the driver never answered the click on the close button")
        step("the tray's Show Main Window brought the window back")

        # ---- the account turns disabled while connected
        click_when_ready(s, lambda: s.find(".connection-dial"), ".connection-dial")
        until(lambda: s.text(".connection-status") == "Подключено", "the page shows Connected (Russian)", limit=60)
        third_core = until(core.pid, "the core runs again")
        service.rescript(script(False))
        click_when_ready(s, lambda: s.find("[aria-label='Обновить']"), "[aria-label='Обновить']")
        until(lambda: s.text(".connection-status") == "Key отключён", "the page shows the disabled key")
        message = until(lambda: open_and_still(s, ".account-status-dialog") and
                        s.text(".account-status-dialog p"), "the account status dialog opened")
        if message != "Этот Key отключён. Включите его на сайте Vesk.":
            raise Failed("the account status dialog says %r" % message)
        if core.pid() != third_core:
            raise Failed("the connection did not stay up while the key turned disabled")
        step("the refreshed account is disabled: the page says \"Key отключён\" and explains it in a dialog; "
             "the connection stays up")
        s.press(ESCAPE)
        until(lambda: s.find(".ui-overlay[data-state='open']") is None, "the account status dialog closed")

        # A blocked account is drawn as blocked but still lets the user
        # disconnect; only connecting is refused.
        dial_state = "return document.querySelector('.connection-dial-wrap').getAttribute('data-state');"
        until(lambda: s.run(dial_state) == "blocked", "the dial shows the blocked account")
        if s.run("return document.querySelector('.connection-dial').disabled;"):
            raise Failed("the dial of a blocked account that is still connected does not take the click")
        click_when_ready(s, lambda: s.find(".connection-dial"), "the dial")
        until(lambda: not pid_alive(third_core), "the core stopped")
        until(lambda: s.run(dial_state) == "blocked", "the dial shows the blocked account")
        if not s.run("return document.querySelector('.connection-dial').disabled;"):
            raise Failed("the dial still offers to connect a disabled account")
        step("with the key disabled the dial disconnected, then refuses to connect")

        service.rescript(script(True))
        click_when_ready(s, lambda: s.find("[aria-label='Обновить']"), "the refresh button")
        until(lambda: s.text(".connection-status") == "Отключено", "the page shows the enabled account")
        click_when_ready(s, lambda: s.find(".connection-dial"), "the dial")
        until(lambda: s.text(".connection-status") == "Подключено", "the page shows Connected (Russian)", limit=60)
        last_core = until(core.pid, "the core runs again")
        step("the key enabled again on refresh: connected once more (core %d)" % last_core)

        # ---- quit from the tray
        tray.click("Выйти из Vesk")
        until(lambda: read_int(os.path.join(work, "app.exit")) is not None, "the application exited", limit=60)
        status = read_int(os.path.join(work, "app.exit"))
        if status != 0:
            raise Failed("the application exited with %r" % status)
        until(lambda: not pid_alive(app_pid), "the application's process is gone")
        until(lambda: not pid_alive(last_core), "the core %d stopped" % last_core)
        step("quit from the tray: the core (%d) stopped and the application exited 0" % last_core)
        secret = core.controller()[1]
        return {"account key": good_key, "rejected key": bad_key, "control secret": secret}, [core.log_file]
    finally:
        for stop in reversed(stoppers):
            stop()
        loop.quit()


def search_logs(paths, values):
    """Which of `paths` hold which of `values` (name: text), by name; a log
    that cannot be read counts as a finding too."""
    found = []
    for path in paths:
        try:
            data = open(path, "rb").read()
        except OSError as e:
            found.append("%s cannot be read: %s" % (path, e.strerror))
            continue
        found += ["%s holds the %s" % (path, name) for name, value in values.items() if value.encode() in data]
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--core", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: the privileged path needs root")
        return SKIP
    if not os.access(DRIVER, os.X_OK):
        print("skipped: %s is missing" % DRIVER)
        return SKIP

    started = time.time()
    work = tempfile.mkdtemp(prefix="vesk-e2e-")
    os.chmod(work, 0o755)
    logs = {"app": os.path.join(work, "app.log"), "service": os.path.join(work, "service.log")}
    core_log = []
    ok = False
    try:
        values, core_log = run(args, work, logs)
        every_log = list(logs.values()) + core_log
        for dirpath, _, names in os.walk(work):
            every_log += [os.path.join(dirpath, n) for n in names if n.endswith((".log", ".stderr"))]
        every_log = sorted(set(every_log))
        leaks = search_logs(every_log, values)
        if leaks:
            raise Failed("a secret reached a log: " + "; ".join(leaks))
        step("no log holds the account key, the rejected key or the control secret (%s)" %
             ", ".join(os.path.relpath(p, work) for p in every_log))
        ok = True
    except Failed as e:
        print("FAIL:", e, flush=True)
    except Exception as e:  # noqa: BLE001 - the log below says where
        print("FAIL: %s: %s" % (type(e).__name__, e), flush=True)
    finally:
        if not ok:
            for name in [logs["app"], logs["service"]] + core_log:
                try:
                    print("---- %s\n%s" % (name, open(name, errors="replace").read()[-8000:]))
                except OSError:
                    pass
        # The application and the root's core, if anything went wrong before the
        # quit: each by its pid, and only while that pid still runs its program.
        root_core = Core(os.path.join(work, "root"), os.getuid())
        for pid, program in ((read_int(os.path.join(work, "app.pid")), args.app),
                             (read_int(root_core.pid_file), root_core.executable)):
            if pid and runs(pid, program):
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)
    print("%s in %.0f s" % ("passed" if ok else "failed", time.time() - started))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
