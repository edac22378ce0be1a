"""The application's window goes on drawing while the user types into the
onboarding key field, with GTK's XIM input method (the default for Chinese,
and wherever GTK_IM_MODULE=xim) as with GTK's own. XIM needs no input method
server here: without one it composes locally, and its input context still
takes over the view's window as with a server. Where GTK cannot choose XIM
the application has WebKit hand the page's frames over as shared-memory
images, and where it may, it does not. Run by CTest under xvfb-run
and dbus-run-session, with /usr/bin/python3 (Debian's, for the GObject
bindings):
    input_method_test.py VESK"""
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

TITLE = "Vesk"
IMAGES_LINE = "WebKit hands the page's frames to the window as shared-memory images"
TYPED = "mmmmmmmm"
# A caret is about 20 pixels; eight typed letters are several hundred.
CHANGED_PIXELS = 150


def geometry():
    """The window's position and size on the screen once it is viewable."""
    out = subprocess.run(["xwininfo", "-name", TITLE], capture_output=True, text=True).stdout
    if "IsViewable" not in out:
        return None
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def pixels(box):
    x, y, width, height = box
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    return pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()


def changed(before, after, box):
    (a, stride, n), (b, _, _) = before, after
    _, _, width, height = box
    count = 0
    for row in range(height):
        start = row * stride
        line_a, line_b = a[start:start + width * n], b[start:start + width * n]
        if line_a != line_b:
            count += sum(1 for i in range(0, width * n, n) if line_a[i:i + 3] != line_b[i:i + 3])
    return count


class Keyboard:
    """Pointer and keys through XTest."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))

    def point(self, x, y):
        # Without a window manager the keyboard goes to the window under the pointer.
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, ctypes.c_ulong(0))
        self.x11.XFlush(self.display)

    def type(self, text):
        for letter in text:
            code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(letter.encode()))
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, ctypes.c_ulong(0))
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, ctypes.c_ulong(0))
            self.x11.XFlush(self.display)
            time.sleep(0.03)


def caret_blinks(box):
    """A check that holds once the window has shown a caret blink: a frame
    came back after one that differed from it in no more than a caret's
    pixels. Only a focused field blinks a caret, and only a window that has
    settled brings a frame back."""
    frames = []

    def blinked():
        frame = pixels(box)
        if frames and frame[0] == frames[-1][0]:
            return False
        frames.append(frame)
        del frames[:-3]
        return (len(frames) == 3 and frames[0][0] == frames[2][0]
                and changed(frames[0], frames[1], box) < CHANGED_PIXELS)

    return blinked


def wait(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


def chinese_locale(work):
    """LANG for zh_CN.UTF-8: the system's when it is installed, else one built
    into the test's own directory."""
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "zh_CN.utf8" in installed:
        return {"LANG": "zh_CN.UTF-8"}
    path = os.path.join(work, "locale")
    os.makedirs(path)
    subprocess.run(["localedef", "-i", "zh_CN", "-c", "-f", "UTF-8", os.path.join(path, "zh_CN.UTF-8")], check=True)
    return {"LANG": "zh_CN.UTF-8", "LOCPATH": path}


def run_case(app, name, env, work, im_setting, images):
    """Types into the key field; the window must show the letters. Where XIM
    cannot be chosen, WebKit must hand the frames over as shared-memory
    images (`images`); where it may be, through its default renderer."""
    home = os.path.join(work, name)
    if im_setting:
        os.makedirs(os.path.join(home, "config", "gtk-3.0"))
        with open(os.path.join(home, "config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-im-module=%s\n" % im_setting)
    dropped = ("GTK_IM_MODULE", "LC_ALL", "LC_CTYPE", "LANGUAGE", "WEBKIT_DISABLE_DMABUF_RENDERER")
    inherited = {k: v for k, v in os.environ.items() if k not in dropped}
    env = dict(inherited, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config", **env)
    log = open(os.path.join(work, name + ".log"), "w")
    process = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        box = wait(geometry, 60)
        if box is None:
            return "the window never became visible"
        keyboard = Keyboard()
        keyboard.point(box[0] + box[2] // 2, box[1] + box[3] // 2)
        # The key field takes the focus 80 ms after the screen is shown, later
        # on a busy machine; the letters are typed once its caret blinks.
        if not wait(caret_blinks(box), 60):
            return "the key field never blinked a caret"
        before = pixels(box)
        keyboard.type(TYPED)
        if not wait(lambda: changed(before, pixels(box), box) >= CHANGED_PIXELS, 10):
            shot = os.path.join(os.environ.get("VESK_TEST_ARTIFACTS", work), "input_method_%s.png" % name)
            Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), *box).savev(shot, "png", [], [])
            return "typing changed only %d pixels of the window (screenshot %s)" % (
                changed(before, pixels(box), box), shot)
        log.flush()
        with open(log.name) as f:
            chose_images = IMAGES_LINE in f.read()
        if chose_images != images:
            return "WebKit's frames were %s" % ("shared-memory images, under XIM" if chose_images else
                                                "not shared-memory images, without XIM")
        return None
    finally:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()


def main():
    app = sys.argv[1]
    work = tempfile.mkdtemp()
    failed = 0
    cases = []
    try:
        zh = chinese_locale(work)
        c = {"LANG": "C.UTF-8"}
        # name, environment, GTK's gtk-im-module setting, frames as images
        cases = [
            ("xim", dict(zh, GTK_IM_MODULE="xim"), None, False),
            ("xim_by_locale", dict(zh), None, False),  # GTK picks XIM for Chinese itself
            ("xim_by_setting", dict(c), "xim", False),
            ("xim_in_list", dict(c, GTK_IM_MODULE="absent:xim"), None, False),
            ("simple", dict(c, GTK_IM_MODULE="gtk-im-context-simple"), None, True),
            ("default", dict(c), None, True),
        ]
        for name, env, im_setting, images in cases:
            problem = run_case(app, name, env, work, im_setting, images)
            if problem:
                failed += 1
                print("FAIL: %s: %s" % (name, problem))
                with open(os.path.join(work, name + ".log")) as f:
                    sys.stdout.write(f.read()[-3000:])
            else:
                print("ok: %s: the typed letters were drawn" % name)
    finally:
        if not failed:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
