#!/usr/bin/env python3
"""The installed application from its prefix alone, under Xvfb with a session
bus and a StatusNotifierWatcher of the test's own, against the fake account
service under the production host name. Run by installed_app_test.sh inside
its mount and network namespace:
  installed_app_test.py PREFIX RECORD_DIR SOURCE_DIR FAKE_SERVICE API_JSON
"""
import configparser
import filecmp
import glob
import hashlib
import json
import os
import socket
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from gi.repository import Gio, GLib

import allocator_pace
from checks import check, failures, summary
from tray_dbus import Watcher, item_properties

services = []  # stopped at the end whatever happens


def until(fn, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            value = fn()
            if value:
                return value
        except GLib.Error:
            pass  # the item is not on the bus yet
        time.sleep(0.2)
    return None


def main_window():
    out = subprocess.run(["xwininfo", "-name", "Vesk"], capture_output=True, text=True).stdout
    if "Map State: IsViewable" not in out:
        return None
    for line in out.splitlines():
        if "Window id:" in line:
            return line.split()[3]
    return None


def xprop(window, *args):
    return subprocess.run(["xprop", "-id", window, *args], capture_output=True, text=True).stdout


KEY = "INSTALLED-APP-KEY-1"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"  # what this machine's libcurl and OpenSSL read


class Service:
    """The fake account service on 127.0.0.1:PORT, presenting a certificate for
    HOST; every request it receives is kept as "PATH?QUERY"."""

    def __init__(self, binary, work, host, port, api_path):
        self.lines, self.requests = [], []
        self.proc = subprocess.Popen(
            [binary, "--host", host, "--port", str(port), "--api-path", api_path, "--log-requests",
             f"{work}/service-tls", f"{work}/service-script.json"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        services.append(self)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            if line.startswith("request: "):
                self.requests.append(line[len("request: "):])

    def said(self, prefix):
        return next((line[len(prefix):] for line in self.lines if line.startswith(prefix)), None)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def calls(record):
    """The commands pkexec was given, one a call."""
    try:
        return open(f"{record}/calls").read().splitlines()
    except FileNotFoundError:
        return []


def bind_over(path, content, work):
    """Puts `content` over the file at `path` in this mount namespace only."""
    own = f"{work}/{os.path.basename(path)}"
    with open(own, "w") as f:
        f.write(content)
    subprocess.run(["mount", "--bind", own, path], check=True)


def main():
    prefix, record, source, service_binary, api_json = sys.argv[1:6]
    # Inside the shell's work directory, which it removes.
    work = tempfile.mkdtemp(prefix="vesk-home-", dir=os.path.dirname(os.path.abspath(record)))
    check(not os.listdir(source), "the source tree is out of reach")
    pages = glob.glob(f"{prefix}/**/*.html", recursive=True) + glob.glob(f"{prefix}/**/*.js", recursive=True)
    check(not pages, f"the prefix holds no page files, so the page can only come from the executable: {pages}")

    # The account service the release build names, served by the fake one.
    api = urllib.parse.urlsplit(json.load(open(api_json))["apiUrl"])
    core = os.urandom(200 * 1024)
    with open(f"{work}/core", "wb") as f:
        f.write(core)
    account = {"uuid": "u-installed", "enable": 1, "traffic": {"used": 0, "total": 0, "remaining": 0},
               "nodes": [{"node_id": 11, "node_name": "Tokyo 1", "node_type": "vless", "connect_add": "n11.example",
                          "node_port": 443, "tls": "tls", "pro_node": False, "country": "jp"}]}
    with open(f"{work}/service-script.json", "w") as f:
        json.dump({"actions": {"info": {"status": 401, "body": {}},
                               "get_mihomo_core_url": {"body": {"cores": {"linux-x64": {
                                   "url": "@SERVICE@/core/mihomo", "sha256": hashlib.sha256(core).hexdigest(),
                                   "size": len(core), "version": "v0-installed"}}}}},
                   "keys": {KEY: {"info": {"body": account}}},
                   "downloads": {"/core/mihomo": {"file": f"{work}/core"}}}, f)
    service = Service(service_binary, work, api.hostname, api.port or 443, api.path)
    ca_file = until(lambda: service.said("ca file: "), 20)
    check(until(lambda: service.said("script loaded") is not None, 20) and ca_file,
          f"the fake account service listens on 127.0.0.1:{api.port or 443} as {api.hostname}")
    if not ca_file:
        print("\n".join(service.lines))
        return 1
    bind_over("/etc/hosts", f"127.0.0.1 localhost\n127.0.0.1 {api.hostname}\n::1 localhost\n", work)
    bind_over(SYSTEM_BUNDLE, open(SYSTEM_BUNDLE).read().rstrip("\n") + "\n" + open(ca_file).read(), work)
    check(socket.gethostbyname(api.hostname) == "127.0.0.1", f"{api.hostname} is 127.0.0.1 in the namespace")

    # The key as the application stores it: start-up fetches the account and the core with it.
    os.makedirs(f"{work}/data/app.vesk.client", mode=0o700)
    with open(f"{work}/data/app.vesk.client/config.json", "w") as f:
        json.dump({"accountKey": KEY}, f)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    watcher = Watcher(bus)

    env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config", TMPDIR=work)
    log = open(f"{work}/app.log", "w+")
    before_exit = 0
    app = subprocess.Popen([f"{prefix}/bin/vesk"], stdout=log, stderr=subprocess.STDOUT, env=env, cwd=work)
    try:
        window = until(main_window, 60)
        check(window is not None, "the embedded page rendered and showed the window")
        log.seek(0)
        check("The page comes from the embedded assets" in log.read(),
              "the application logged that its page is the embedded one")
        if window:
            entry = configparser.ConfigParser(interpolation=None)
            entry.read(f"{prefix}/share/applications/app.vesk.client.desktop")
            wm_class = entry["Desktop Entry"]["StartupWMClass"]
            classes = xprop(window, "WM_CLASS").split("=", 1)[-1]
            check(classes.split(",")[-1].strip().strip('"') == wm_class,
                  f"the window's class {classes.strip()} is the launcher's StartupWMClass {wm_class}")
            # _NET_WM_ICON: width, height, then one ARGB cardinal a pixel, rows from the top.
            words = xprop(window, "-notype", "32c", "_NET_WM_ICON").split("=", 1)[-1].split(",")
            icon = [int(w) for w in words if w.strip()]
            ok = len(icon) >= 2 and icon[0] == 32 and icon[1] == 32 and len(icon) >= 2 + 32 * 32
            check(ok, "the window carries a 32 by 32 icon")
            if ok:
                pixel = lambda x, y: icon[2 + y * 32 + x]
                check(pixel(0, 0) == 0xFF0E2F2A and pixel(6, 6) == 0xFF86EFAC and pixel(16, 4) == 0xFF0E2F2A,
                      "the icon is the light green mark on the dark green square")

        # WebKit loads the prefix's web extension into the window's web
        # process, where it paces WebKit's allocator as the application does.
        extensions = glob.glob(f"{prefix}/lib/**/vesk/web-extensions/libvesk-web-extension.so", recursive=True)
        check(len(extensions) == 1, f"the prefix holds the web extension: {extensions}")
        if extensions:
            extension = os.path.realpath(extensions[0])
            web = until(lambda: [pid for pid, name in allocator_pace.processes(app.pid) if name == "WebKitWebProces"
                                 and any(path == extension for _, _, path in allocator_pace.mappings(pid))], 30)
            check(web, "the window's web process runs the prefix's web extension")
            paced = [allocator_pace.period(pid) for pid in [app.pid] + (web or [])]
            check(paced and all(period == 1000.0 for period in paced),
                  f"WebKit's allocator scavenges once a second in the application and its web process: {paced}")
        check(watcher.registered.wait(60), "the tray icon registered with the watcher")
        if watcher.items:
            props = until(lambda: item_properties(bus, watcher.items[0]), 30) or {}
            theme, name = props.get("IconThemePath", ""), props.get("IconName", "")
            tray_dir = os.path.realpath(f"{prefix}/share/vesk/tray")
            check(os.path.realpath(theme) == tray_dir and os.path.isfile(f"{theme}/{name}.png"),
                  f"the tray shows {name} from {theme}, the prefix's share/vesk/tray")

        api_request = f"{api.path}?act=info&key={KEY}"
        check(until(lambda: api_request in service.requests, 30),
              f"the application asked {api.hostname} for the stored key's account ({api_request})")
        check(until(lambda: f"{api.path}?act=get_mihomo_core_url&key={KEY}" in service.requests, 30),
              "the application asked for the core's download")
        check(until(lambda: "/core/mihomo?" in service.requests, 30), "the application downloaded the core")
        # A core that passed its checksum replaces the running one: the stop
        # (or the installation) goes through the set-up, which pkexec refuses.
        replacing = until(lambda: [c for c in calls(record) if c.endswith("-m' 'stop'")
                                   or c.endswith(f"-m' 'install' '{hashlib.sha256(core).hexdigest()}'")], 30)
        check(replacing,
              "the downloaded core passed its checksum and the application went on to replace the running one")
        before_exit = len(calls(record))
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            status = app.wait(60)
        except subprocess.TimeoutExpired:
            app.kill()
            status = app.wait()
    check(status == 0, f"SIGTERM ended the application (status {status})")

    # The exit stops the core; the stand-in sudo refuses, so the set-up ran.
    staged = glob.glob(f"{record}/vesk-vpn-*/vesk_service.sh")
    shipped = f"{prefix}/share/vesk/linux/scripts/vesk_service.sh"
    check(len(calls(record)) > before_exit and calls(record)[-1].endswith("-m' 'stop'"),
          "the exit's stop fell back to the set-up behind pkexec")
    named = open(f"{record}/args").read() if os.path.exists(f"{record}/args") else ""
    check(any(filecmp.cmp(s, shipped, shallow=False) for s in staged) or f"{prefix}/" in named,
          "the set-up used the service script of the prefix")

    if failures:
        log.seek(0)
        print(log.read())
        print("fake account service:", *service.lines, sep="\n  ")
    return summary()


if __name__ == "__main__":
    try:
        code = main()
    finally:
        for started in services:
            started.stop()
    sys.exit(code)
