#!/usr/bin/python3
# `strovel-compat record` with an input channel on a virtual X display with openbox: a window
# with a cursor of its own, moves, clicks and typing injected through XTEST, two sessions
# driven by signals; the older files checked with python3's json and ImageMagick.
import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from Xlib import X, display
from Xlib.ext import xtest

SOURCE = os.environ["TESSERINE_SOURCE_DIR"]
BINARY = os.environ["TESSERINE_BINARY_DIR"]
# The fixture starts its display again first if its server has ended since it was started.
subprocess.run(["/bin/sh", os.path.join(os.environ["TESSERINE_SOURCE_DIR"],
                                        "tests/fixtures/x11/xvfb-fixture.sh"), "revive",
                os.environ["STROVEL_X11_STATE"]], check=True)
with open(os.path.join(os.environ["STROVEL_X11_STATE"], "display")) as f:
    os.environ["DISPLAY"] = f.read().strip()
GUARD = 30  # seconds any awaited thing may take before the test gives up
TYPED = "qzxjv"  # letters that appear in no log message
CURSOR_WINDOW = os.path.join(SOURCE, "strovel/Record/UserInputRecorders/tests/cursor-window.py")


class Recording:
    """One `strovel-compat record` child; its messages read from standard output."""

    def __init__(self, folder, channels, level="trace"):
        self.folder = folder
        self.stderr = open(folder + ".stderr", "wb")
        self.process = subprocess.Popen(
            [BINARY + "/bin/strovel-compat", "record", "--log-level", level],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.process.stdin.write(json.dumps({"outputDirectory": folder,
                                             "channels": channels}).encode())
        self.process.stdin.close()
        self.types = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            try:
                kind = json.loads(line).get("type", "")
            except ValueError:
                kind = "(not JSON)"
            with self.lock:
                self.types.append(kind)

    def wait_for(self, kind, count=1):
        end = time.monotonic() + GUARD
        while time.monotonic() < end:
            with self.lock:
                if self.types.count(kind) >= count:
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %d %r messages: %r" % (count, kind, self.types))

    def signal(self, number):
        self.process.send_signal(number)

    def wait_exit(self):
        code = self.process.wait(GUARD)
        self.reader.join(GUARD)
        self.stderr.close()
        return code


class Injector:
    def __init__(self):
        self.d = display.Display()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def click(self, button=1):
        xtest.fake_input(self.d, X.ButtonPress, button)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def type(self, text):
        for ch in text:
            code = self.d.keysym_to_keycode(ord(ch))
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()


def load(path):
    with open(path) as f:
        return json.load(f)


def settle():
    time.sleep(0.3)  # the cursor sampler runs at 60 Hz: several samples see every change


class CompatInputRecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window = subprocess.Popen(["/usr/bin/python3", CURSOR_WINDOW, "400", "200", "300",
                                       "200"], stdout=subprocess.PIPE)
        assert cls.window.stdout.readline().startswith(b"0x"), "the window did not show"
        cls.inject = Injector()

    @classmethod
    def tearDownClass(cls):
        cls.window.terminate()
        cls.window.wait()

    def test_two_sessions_in_the_older_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "recording")
            self.inject.move(50, 50)
            r = Recording(folder, [{"type": "input", "captureKeyStrokes": True}])
            r.wait_for("recordingPrepared")
            # Nothing of the cursors is written while recording.
            self.assertFalse(os.path.exists(os.path.join(folder, "cursors.json")))
            r.signal(signal.SIGCONT)
            settle()
            self.inject.move(60, 70)
            settle()
            self.inject.move(450, 250)
            settle()
            self.inject.click(1)
            self.inject.type(TYPED)
            settle()
            r.signal(signal.SIGTSTP)
            r.wait_for("recordingPrepared", 2)
            r.signal(signal.SIGCONT)
            settle()
            self.inject.move(500, 300)
            settle()
            self.inject.click(3)
            settle()
            r.signal(signal.SIGTERM)
            self.assertEqual(r.wait_exit(), 0)

            text = open(os.path.join(folder, "cursors.json")).read()
            self.assertNotIn("\n", text)
            cursors = json.loads(text)
            ids = [c["id"] for c in cursors]
            self.assertEqual(len(ids), len(set(ids)))
            system = [c["id"] for c in cursors if c["systemCursor"]]
            custom = [c["id"] for c in cursors if not c["systemCursor"]]
            self.assertIn("arrow", system)
            self.assertLessEqual(len(system), 18)
            self.assertNotIn("zoomIn", system)
            self.assertEqual(len(custom), 1, custom)  # the window's one cursor
            self.assertRegex(custom[0], r"^custom-[0-9a-f]{40}$")
            pngs = sorted(os.listdir(os.path.join(folder, "cursors")))
            self.assertEqual(pngs, sorted(i + ".png" for i in ids))
            identify = subprocess.run(["identify", "-format", "%m\n",
                                       os.path.join(folder, "cursors", custom[0] + ".png")],
                                      capture_output=True, text=True)
            self.assertEqual(identify.stdout.strip(), "PNG", identify.stderr)

            metadata = load(os.path.join(folder, "metadata.json"))
            self.assertNotIn("state", metadata)
            kinds = [rec["type"] for rec in metadata["recorders"]]
            self.assertEqual(kinds, ["cursor", "input"])
            sessions = metadata["recorders"][1]["sessions"]
            self.assertEqual(len(sessions), 2)
            for n in range(2):
                for name in ("mousemoves", "mouseclicks", "keystrokes"):
                    path = os.path.join(folder, "%s-%d.json" % (name, n))
                    raw = open(path).read()
                    self.assertTrue(raw.startswith("[\n") and raw.endswith("\n]"), raw[-20:])
                    for rec in json.loads(raw):
                        if name != "keystrokes":
                            self.assertIn(rec["cursorId"], ids, rec)
            moves0 = load(os.path.join(folder, "mousemoves-0.json"))
            self.assertIn((450, 250), [(m["x"], m["y"]) for m in moves0])
            clicks0 = load(os.path.join(folder, "mouseclicks-0.json"))
            self.assertEqual([(c["type"], c["button"]) for c in clicks0],
                             [("mouseDown", "left"), ("mouseUp", "left")])
            self.assertEqual(clicks0[0]["cursorId"], custom[0])
            clicks1 = load(os.path.join(folder, "mouseclicks-1.json"))
            self.assertEqual([c["button"] for c in clicks1], ["right", "right"])
            keys = load(os.path.join(folder, "keystrokes-0.json"))
            self.assertEqual("".join(k["character"] for k in keys if k["type"] == "keyDown"),
                             TYPED)
            with open(os.path.join(folder, "strovel.log")) as f:
                # The log names the output folder, whose random name may hold any two letters.
                log = f.read().replace(os.path.basename(tmp), "")
            self.assertIn("Sending event to writers.", log)
            self.assertNotIn(TYPED[:2], log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
