#!/usr/bin/python3
# `strovel record` with a focus channel on a virtual X display with openbox, a D-Bus session and
# the accessibility bus: a GTK3 window with two entries and a list, driven by xdotool, then a
# window that is not on the bus; the files checked with python3's json.
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from Xlib import display

SOURCE = os.environ["TESSERINE_SOURCE_DIR"]
BINARY = os.environ["TESSERINE_BINARY_DIR"]
# The fixture starts its display again first if its server has ended since it was started.
subprocess.run(["/bin/sh", os.path.join(os.environ["TESSERINE_SOURCE_DIR"],
                                        "tests/fixtures/x11/xvfb-fixture.sh"), "revive",
                os.environ["STROVEL_X11_STATE"]], check=True)
with open(os.path.join(os.environ["STROVEL_X11_STATE"], "display")) as f:
    os.environ["DISPLAY"] = f.read().strip()
with open(os.path.join(os.environ["FOCUS_BUS_STATE"], "env")) as f:
    key, value = f.read().strip().split("=", 1)
    os.environ[key] = value
GUARD = 30  # seconds any awaited thing may take before the test gives up


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []


def wait_until(what, probe):
    end = time.monotonic() + GUARD
    while time.monotonic() < end:
        result = probe()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def frame_of(window_id):
    """The window's frame on the root: its area grown by _NET_FRAME_EXTENTS."""
    d = display.Display()
    window = d.create_resource_object("window", window_id)
    geometry = window.get_geometry()
    origin = window.translate_coords(d.screen().root, 0, 0)
    x, y = -origin.x, -origin.y
    extents = window.get_full_property(d.intern_atom("_NET_FRAME_EXTENTS"), 0)
    left, right, top, bottom = extents.value if extents else (0, 0, 0, 0)
    return {"x": x - left, "y": y - top, "width": geometry.width + left + right,
            "height": geometry.height + top + bottom}


class Recording:
    def __init__(self, folder, env=None):
        self.folder = folder
        configuration = {"outputDirectory": folder, "channels": [{"type": "focus"}]}
        self.stderr = open(folder + ".stderr", "wb")
        self.process = subprocess.Popen([BINARY + "/bin/strovel", "record", "--log-level", "debug"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr, env=env)
        self.process.stdin.write(json.dumps(configuration).encode())
        self.process.stdin.close()
        self.types = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.types.append(json.loads(line).get("type", ""))

    def wait_for(self, kind):
        wait_until(kind, lambda: kind in self.types)

    def lines(self):
        return load(os.path.join(self.folder, "focus-0.json"))

    def start(self):
        self.wait_for("recordingPrepared")
        self.process.send_signal(signal.SIGCONT)
        self.wait_for("recordingResumed")

    def stop(self, test):
        self.process.send_signal(signal.SIGTERM)
        test.assertEqual(self.process.wait(GUARD), 0)
        self.stderr.close()


def colour_window(name, x, y):
    child = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures/x11/colour-window.py"),
         name, "ff0000", str(x), str(y), "200", "120"], stdout=subprocess.PIPE)
    window_id = int(child.stdout.readline())
    child.stdout.close()
    return child, window_id


class FocusRecordingTest(unittest.TestCase):
    def test_focus_follows_the_form_and_a_window_off_the_bus(self):
        form = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures/accessibility/gtk-form.py"),
             "Form", "100", "100"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        colour = None
        try:
            form_id = int(form.stdout.readline(), 16)
            form.stdout.close()
            xdotool("windowactivate", "--sync", str(form_id))
            with tempfile.TemporaryDirectory() as temp:
                rec = Recording(os.path.join(temp, "rec"))
                rec.start()
                xdotool("key", "Tab")
                wait_until("the second entry", lambda: any(
                    line.get("title") == "second" for line in rec.lines()))
                # The seed before it: the first entry, which had the focus at the start.
                first = rec.lines()[0]
                self.assertEqual(first["role"], "AXTextField")
                self.assertEqual(first["title"], "first")
                self.assertEqual(first["bundleID"], "GtkForm")
                self.assertEqual(first["pid"], form.pid)
                self.assertEqual(first["breadcrumb"], ["AXTextField"])
                for n, letter in enumerate("abc"):
                    xdotool("type", letter)
                    wait_until("the caret after %d letters" % (n + 1), lambda: len({
                        line["caret"]["x"] for line in rec.lines()
                        if line.get("title") == "second"}) >= n + 2)
                carets = [line["caret"]["x"] for line in rec.lines()
                          if line.get("title") == "second"]
                self.assertEqual(carets, sorted(carets), "the caret goes right while typing")

                xdotool("key", "Tab")
                # A list's selection stands for the focus only once half a second has passed
                # since a text field got the focus.
                time.sleep(0.6)
                xdotool("key", "Down")
                row = wait_until("a row under the table", lambda: [
                    line for line in rec.lines() if line.get("title") == "row 1"
                    and line["breadcrumb"] == ["AXTable", "AXCell"]])[0]
                self.assertNotIn("caret", row)

                # A window of an application that is not on the accessibility bus.
                colour, colour_id = colour_window("Colour", 600, 300)
                xdotool("windowactivate", "--sync", str(colour_id))
                window = wait_until("the colour window", lambda: [
                    line for line in rec.lines() if line.get("title") == "Colour"])[0]
                self.assertEqual(window["role"], "AXWindow")
                self.assertEqual(window["breadcrumb"], ["AXWindow"])
                self.assertEqual(window["pid"], colour.pid)
                self.assertEqual(window["bundleID"], "Colour")
                self.assertEqual(window["box"], frame_of(colour_id))

                rec.stop(self)
                metadata = load(os.path.join(rec.folder, "metadata.json"))
                recorders = [r for r in metadata["recorders"] if r["type"] == "focus"]
                self.assertEqual(len(recorders), 1)
                sessions = recorders[0]["sessions"]
                self.assertEqual([s["outputFilename"] for s in sessions], ["focus-0.json"])
                lines = rec.lines()
                self.assertEqual(lines[0]["processTimeMs"], sessions[0]["processTimeStartMs"])
                for line in lines:
                    self.assertGreaterEqual(line["processTimeMs"], sessions[0]["processTimeStartMs"])
                    self.assertLess(line["processTimeMs"], sessions[0]["processTimeEndMs"])
        finally:
            for child in (form, colour):
                if child:
                    child.terminate()
                    child.wait()

    def test_without_a_bus_every_application_is_its_window(self):
        env = dict(os.environ)
        del env["DBUS_SESSION_BUS_ADDRESS"]
        first, first_id = colour_window("Left", 50, 50)
        second = None
        try:
            xdotool("windowactivate", "--sync", str(first_id))
            with tempfile.TemporaryDirectory() as temp:
                rec = Recording(os.path.join(temp, "rec"), env)
                rec.start()
                second, second_id = colour_window("Right", 700, 400)
                xdotool("windowactivate", "--sync", str(second_id))
                wait_until("the second window", lambda: any(
                    line.get("title") == "Right" for line in rec.lines()))
                rec.stop(self)
                lines = rec.lines()
                self.assertEqual([line["title"] for line in lines], ["Left", "Right"])
                self.assertEqual(lines[0]["box"], frame_of(first_id))
                self.assertEqual(lines[1]["box"], frame_of(second_id))
                self.assertEqual({line["role"] for line in lines}, {"AXWindow"})
        finally:
            for child in (first, second):
                if child:
                    child.terminate()
                    child.wait()


if __name__ == "__main__":
    unittest.main()
