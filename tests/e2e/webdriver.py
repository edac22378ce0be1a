"""A small W3C WebDriver client over plain HTTP (urllib), for WebKitWebDriver:
the driver process on a loopback port of its own, one session, elements
found by CSS or by a script, clicks, keys and scripts in the page.
"""
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"
ESCAPE = "\ue00c"


def end_process(proc, limit=10):
    """Ends a child by its own pid: SIGTERM, then SIGKILL after `limit` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s (%s): %s" % (error, status, message))
        self.error = error


_claims = []


def free_port():
    """A port on 127.0.0.1 that nobody listens on, and that no other test on
    the machine is handed while this process lives: the kernel hands a port
    just released to the next one who asks. The claim is an abstract socket
    named after the port, as the C++ tests' unused_port() makes it."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                claim.bind("\0vesk-test-port-%d" % port)
            except OSError:
                claim.close()
                continue
            _claims.append(claim)
            return port
    raise RuntimeError("no loopback port could be claimed for the test")


class Driver:
    """WebKitWebDriver on 127.0.0.1; its output (and that of the browser it
    launches, which inherits it) goes to `log`. `prefix` is a command that
    execs its arguments (such as setpriv, to run the driver and so the
    browser as another account), `cwd` the driver's working directory."""

    def __init__(self, binary, log, env=None, limit=30, prefix=(), cwd=None):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.proc = subprocess.Popen([*prefix, binary, "--port=%d" % self.port, "--host=127.0.0.1"], stdout=log,
                                     stderr=subprocess.STDOUT, env=env, cwd=cwd)
        deadline = time.time() + limit
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("WebKitWebDriver exited with %s" % self.proc.returncode)
            try:
                self.request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                time.sleep(0.2)
        raise RuntimeError("WebKitWebDriver did not answer on port %d" % self.port)

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read().decode() or "{}").get("value")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read().decode()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(e.code, value.get("error", "unknown error"), value.get("message", "")) from None

    def session(self, binary, args, limit=60):
        value = self.request("POST", "/session", {
            "capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}
        }, timeout=limit)
        return Session(self, value["sessionId"])

    def stop(self):
        """Ends the driver by its own pid."""
        end_process(self.proc)


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.path = "/session/" + session_id

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, self.path + path, body, timeout)

    # ---- scripts

    def run(self, script, *args):
        """Runs `script` (a function body) in the page with `args`; returns its value."""
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    # ---- elements

    def find(self, css):
        """The first element matching `css`, or None."""
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return found[0][ELEMENT] if found else None

    def find_by_text(self, css, text):
        """The first element matching `css` whose text (trimmed) is `text`, or None."""
        found = self.run("return [...document.querySelectorAll(arguments[0])]"
                         ".find((e) => e.textContent.trim() === arguments[1]) || null;", css, text)
        return found[ELEMENT] if found else None

    def click(self, element, timeout=60):
        self.call("POST", "/element/%s/click" % element, timeout=timeout)

    def clear(self, element):
        self.call("POST", "/element/%s/clear" % element)

    def type(self, element, text):
        self.call("POST", "/element/%s/value" % element, {"text": text})

    def press(self, keys):
        """Types `keys` into whatever has the focus."""
        active = self.call("GET", "/element/active")
        self.type(active[ELEMENT], keys)

    def text(self, css):
        """The text of the first element matching `css`, or None."""
        return self.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def end(self):
        try:
            self.call("DELETE", "", timeout=20)
        except (OSError, WebDriverError):
            pass
