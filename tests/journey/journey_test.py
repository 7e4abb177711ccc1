"""The desktop app as a user meets it: the real rqscan in its own process on a private X display,
rqscan-sim as the scanner on a loopback address of its own, a private home. The window is driven
from outside through the accessibility bus (controls found by role and name, never by position)
and real clicks and key presses, and every check is on what the user sees: the glass on the canvas, a PDF
that opens, a program that ends, settings that come back after a restart.

Run under dbus-run-session (ctest does): the accessibility bus is started on that private session
bus. Arguments: --rqscan PATH --sim PATH. Exits 77 (skipped) when a tool it needs is missing."""

import argparse
import importlib.util
import os
import random
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import children  # noqa: E402  (beside this file)

SKIP = 77
ARGS = None
PYATSPI = None
XD = None  # the Xvfb display
BUS = None  # the accessibility bus launcher
BUS_HOME = None  # its private home

FOLDERS = []  # every temporary folder made here, removed even when the test is killed

WAIT = 30.0  # seconds any one condition may take on a loaded machine


def wait_for(condition, what, within=WAIT):
    """Polls `condition` until it returns something true; fails the test with `what` after `within`."""
    deadline = time.monotonic() + within
    while True:
        try:
            value = condition()
        except AssertionError:
            raise
        except Exception:  # the tree changes under a walk (a control going away): ask again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {within:.0f} s waiting for {what}")
        time.sleep(0.05)


def private_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    FOLDERS.append(folder)
    return folder


def session_bus_has(name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def setUpModule():
    global XD, BUS, BUS_HOME, PYATSPI
    try:
        import xdisplay
        XD = xdisplay.Xvfb()
        # Started here, not activated on demand, so the bus and its registry are ours to end; its
        # socket goes in a folder of ours, not in the real home's cache.
        BUS_HOME = private_folder("rq-journey-bus-")
        env = dict(os.environ, DISPLAY=XD.name, HOME=BUS_HOME, XDG_CACHE_HOME=BUS_HOME, XDG_RUNTIME_DIR=BUS_HOME)
        BUS = children.spawn(["/usr/libexec/at-spi-bus-launcher"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        wait_for(lambda: session_bus_has("org.a11y.Bus"), "the accessibility bus")
        os.environ["DISPLAY"] = XD.name
        import pyatspi
        PYATSPI = pyatspi
    except BaseException:
        tearDownModule()  # unittest does not call it when this fails
        raise


def tearDownModule():
    if XD:
        XD.stop()
    children.stop_all()
    if BUS_HOME:
        shutil.rmtree(BUS_HOME, ignore_errors=True)


class Sim:
    """rqscan-sim on 127.N.N.1 (chosen at random, so parallel runs do not meet), without discovery."""

    def __init__(self, folder):
        self.process = None
        path = os.path.join(folder, "sim.log")
        for _ in range(8):
            self.address = f"127.{random.randint(20, 250)}.{random.randint(1, 250)}.1"
            with open(path, "w") as log:
                process = children.spawn([ARGS.sim, "--address", self.address, "--no-discovery"], stdout=log,
                                         stderr=log)

            # "listening on ..." once it answers; it ends when it cannot take the address.
            def up():
                with open(path) as log:
                    return "listening on" in log.read() or process.poll() is not None
            wait_for(up, "rqscan-sim to start")
            if process.poll() is None:
                self.process = process
                return
        raise RuntimeError("rqscan-sim did not start")

    def stop(self):
        children.stop(self.process)


class App:
    """One run of rqscan in `home`, found on the accessibility bus by its process id."""

    def __init__(self, home):
        self.home = home
        env = {key: value for key, value in os.environ.items() if not key.startswith(("LC_", "LANG", "QT_"))}
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/runtime", DISPLAY=XD.name,
                   LANG="C.UTF-8", LANGUAGE="en", QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.log = open(f"{home}/rqscan.log", "a")
        self.process = children.spawn([ARGS.rqscan], env=env, stdout=self.log, stderr=self.log)
        self.root = wait_for(self._find_application, "rqscan on the accessibility bus")
        self.window = wait_for(lambda: self.find("frame"), "the main window")

    def _find_application(self):
        if self.process.poll() is not None:
            raise AssertionError(f"rqscan ended with {self.process.returncode} at start:\n{self.log_text()}")
        desktop = PYATSPI.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == self.process.pid:
                return application
        return None

    def log_text(self):
        self.log.flush()
        with open(f"{self.home}/rqscan.log", errors="replace") as text:
            return text.read()

    def find(self, role, name=None, under=None):
        """The first control (depth first) with this role and, if given, this name."""
        pending = [under or self.root]
        while pending:
            node = pending.pop()
            if node is None:
                continue
            node.clear_cache()
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
            pending.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        return None

    def find_named(self, role, matches):
        """The first control with this role whose name `matches` (a predicate)."""
        pending = [self.root]
        while pending:
            node = pending.pop()
            if node is None:
                continue
            node.clear_cache()
            if node.getRoleName() == role and matches(node.name or ""):
                return node
            pending.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        return None

    def control(self, role, name):
        return wait_for(lambda: self.find(role, name), f"the {role} '{name}'")

    @staticmethod
    def enabled(node):
        node.clear_cache()
        return node.getState().contains(PYATSPI.STATE_ENABLED)

    def press(self, role, name):
        """Waits until the control takes clicks, then presses it."""
        node = self.control(role, name)
        wait_for(lambda: self.enabled(node), f"'{name}' to be enabled")
        node.queryAction().doAction(0)  # "Press"

    def choose(self, combo_name, item):
        """Picks `item` in the popup showing `combo_name`: a click opens it, the arrow keys move to
        the item and Return takes it, as a user does."""
        combo = self.control("combo box", combo_name)
        listed = combo.getChildAtIndex(0)
        items = [listed.getChildAtIndex(i).name for i in range(listed.childCount)]
        if item not in items:
            raise AssertionError(f"'{item}' is not among {items}")
        x, y, width, height = combo.queryComponent().getExtents(PYATSPI.DESKTOP_COORDS)
        XD.click(x + width // 2, y + height // 2)
        wait_for(lambda: self.shown(listed), f"the popup of '{combo_name}'")
        steps = items.index(item) - items.index(combo_name)
        for _ in range(abs(steps)):
            XD.press_key("Down" if steps > 0 else "Up")
        XD.press_key("Return")
        wait_for(lambda: self.find("combo box", item), f"'{item}' chosen")

    @staticmethod
    def shown(node):
        node.clear_cache()
        return node.getState().contains(PYATSPI.STATE_SHOWING)

    def text_of(self, role, name):
        text = self.control(role, name).queryText()
        return text.getText(0, text.characterCount)

    def wait_ended(self, what):
        deadline = time.monotonic() + WAIT
        while self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.process.poll() is None:
            raise AssertionError(f"{what} left the program running")
        return self.process.returncode

    def stop(self):
        children.stop(self.process)
        self.log.close()


# The chart's colour patches (red, green, blue, cyan, magenta, yellow) as (r, g, b) highs: a
# channel above 150 counts as on, below 90 as off; anything in between matches no patch.
CHART_COLOURS = {"red": (1, 0, 0), "green": (0, 1, 0), "blue": (0, 0, 1),
                 "cyan": (0, 1, 1), "magenta": (1, 0, 1), "yellow": (1, 1, 0)}


def chart_colours(rows):
    """How many pixels of each of the chart's colours the rows hold."""
    counts = dict.fromkeys(CHART_COLOURS, 0)
    wanted = {pattern: name for name, pattern in CHART_COLOURS.items()}
    for row in rows:
        for pixel in row:
            if all(c > 150 or c < 90 for c in pixel):
                name = wanted.get(tuple(int(c > 150) for c in pixel))
                if name:
                    counts[name] += 1
    return counts


def shows_chart(rows):
    """Whether every colour patch of the chart is on the screen (a patch is some 900 pixels at the
    window's first size; the rulers' marks come to some 100 red ones)."""
    return min(chart_colours(rows).values()) > 300


class Journey(unittest.TestCase):
    def setUp(self):
        self.home = private_folder("rq-journey-")
        for folder in ("config/rqscan", "data", "cache", "runtime"):
            os.makedirs(f"{self.home}/{folder}")
        os.chmod(f"{self.home}/runtime", 0o700)
        self.sim = Sim(self.home)
        self.addCleanup(self.sim.stop)
        # The scanner this user chose before (the choice itself is the selection dialog's test).
        with open(f"{self.home}/config/rqscan/defaults", "w") as defaults:
            defaults.write(f"deviceInfo=URLKEY\\e{self.sim.address}&MODELNAMEKEY\\eSimulated&NETWORKIDKEY\\eNETC\n")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()

    def run(self, result=None):
        result = result or self.defaultTestResult()
        problems = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > problems:
            for folder, _, files in os.walk(self.home):
                for name in files:
                    if name.endswith(".log"):
                        with open(os.path.join(folder, name), errors="replace") as log:
                            sys.stderr.write(f"--- {name}:\n{log.read()}\n")
        shutil.rmtree(self.home, ignore_errors=True)
        return result

    def start(self):
        app = App(self.home)
        self.apps.append(app)
        # The window took the remembered scanner, and is on the screen to be clicked.
        self.assertIn(self.sim.address, app.window.name)
        app.x_window = wait_for(lambda: XD.window_named(app.window.name), "the window on the display")
        return app

    def test_preview_shows_the_glass_and_scan_writes_a_pdf(self):
        app = self.start()
        # The whole window, not the canvas alone: where the canvas sits is the layout's business.
        x, y, width, height = app.window.queryComponent().getExtents(PYATSPI.DESKTOP_COORDS)
        self.assertFalse(shows_chart(XD.pixels(x, y, width, height)), "the chart is up before any preview")
        app.press("push button", "Preview")
        wait_for(lambda: shows_chart(XD.pixels(x, y, width, height)), "the chart's colours in the window")

        app.choose("JPEG", "PDF")
        # A fresh home: the default folder does not exist until the first scan makes it.
        folder = app.text_of("text", "Folder")
        app.press("push button", "Scan")
        pdf = wait_for(lambda: [f for f in os.listdir(folder) if f.endswith(".pdf")], f"a PDF in {folder}")
        self.assertEqual(len(pdf), 1, pdf)
        path = os.path.join(folder, pdf[0])
        scan = app.control("push button", "Scan")
        wait_for(lambda: app.enabled(scan), "the scan to end")
        check = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
        self.assertIn("Pages:           1\n", info.stdout)
        self.assertIsNone(app.find("alert"), "an error was shown")
        # The status line says where the page went.
        wait_for(lambda: app.find("label", f"Saved 1 page to ~/Documents/{pdf[0]}"), "the status line naming the PDF")

    def test_exit_button_ends_the_program(self):
        app = self.start()
        app.press("push button", "Exit")
        self.assertEqual(app.wait_ended("Exit"), 0, app.log_text())

    def test_closing_the_window_ends_the_program(self):
        app = self.start()
        XD.request_close(app.x_window)
        self.assertEqual(app.wait_ended("closing the window"), 0, app.log_text())

    def test_a_restart_keeps_what_was_set(self):
        first = self.start()
        first.choose("Color", "Grayscale")
        first.choose("100 dpi", "300 dpi")
        first.press("push button", "Exit")
        self.assertEqual(first.wait_ended("Exit"), 0)

        second = self.start()
        self.assertIsNotNone(second.find("combo box", "Grayscale"), "the colour mode was forgotten")
        self.assertIsNotNone(second.find("combo box", "300 dpi"), "the resolution was forgotten")


    def test_pages_collected_before_a_crash_come_back(self):
        with open(f"{self.home}/config/rqscan/defaults", "a") as defaults:
            defaults.write("collectPages=1\n")
        first = self.start()
        for count in (1, 2, 3):
            first.press("push button", "Scan")
            wait_for(lambda: first.find_named("label", lambda name: name.startswith(f"{count} page")),
                     f"{count} pages in the strip")
        os.kill(first.process.pid, signal.SIGKILL)
        first.wait_ended("SIGKILL")

        second = self.start()
        wait_for(lambda: second.find_named("label", lambda name: name.startswith("3 collected pages")),
                 "the question about the pages of the last run")
        second.press("push button", "Keep")
        wait_for(lambda: second.find_named("label", lambda name: name.startswith("3 pages")),
                 "the three pages back in the strip")
        self.assertEqual(os.listdir(f"{self.home}/Documents") if os.path.isdir(f"{self.home}/Documents") else [], [],
                         "collected pages went to the user's folder before being saved")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--rqscan", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("Xvfb", "qpdf", "pdfinfo"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("skipped: needs at-spi2-core and a session bus (run under dbus-run-session)")
        return SKIP
    if importlib.util.find_spec("pyatspi") is None:  # imported once the bus is up
        print("skipped: python3-pyatspi is not installed")
        return SKIP
    # Killed (a ctest time-out, ^C): nothing started here may outlive the test.
    def stop_everything(number, _):
        children.stop_all()
        for folder in FOLDERS:
            shutil.rmtree(folder, ignore_errors=True)
        os._exit(128 + number)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, stop_everything)
    children.adopt_orphans()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2, warnings="ignore")
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
