#!/usr/bin/python3
# `strovel record` with an input channel on a virtual X display: a window with a cursor of its
# own, moves, clicks and typing injected through XTEST, two sessions driven by the signals the
# application sends, then the files checked with json, ImageMagick and the media service's
# recording reader.
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, display
from Xlib.ext import xtest

SOURCE = os.environ["TESSERINE_SOURCE_DIR"]
BINARY = os.environ["TESSERINE_BINARY_DIR"]
STATE = os.environ["STROVEL_X11_STATE"]
READER = os.environ["INPUT_RECORDING_READER"]
# The fixture starts its display again first if its server has ended since it was started.
subprocess.run(["/bin/sh", os.path.join(os.environ["TESSERINE_SOURCE_DIR"],
                                        "tests/fixtures/x11/xvfb-fixture.sh"), "revive",
                STATE], check=True)
with open(os.path.join(STATE, "display")) as f:
    os.environ["DISPLAY"] = f.read().strip()
GUARD = 30  # seconds any awaited thing may take before the test gives up
TYPED = "qzxjv"  # letters that appear in no log message


class Recording:
    """One `strovel record` child; its messages read from standard output."""

    def __init__(self, folder, capture_keys, level="trace"):
        self.folder = folder
        configuration = {"outputDirectory": folder,
                         "channels": [{"type": "input", "captureKeyStrokes": capture_keys}]}
        self.stderr = open(folder + ".stderr", "wb")
        self.process = subprocess.Popen([BINARY + "/bin/strovel", "record", "--log-level", level],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr)
        self.process.stdin.write(json.dumps(configuration).encode())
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
    # The cursor sampler runs at 60 Hz: several samples see every change.
    time.sleep(0.3)


class InputRecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "cursor-window.py"),
             "400", "200", "300", "200"], stdout=subprocess.PIPE)
        assert cls.window.stdout.readline().startswith(b"0x"), "the window did not show"
        cls.inject = Injector()

    @classmethod
    def tearDownClass(cls):
        cls.window.terminate()
        cls.window.wait()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.tmp.name, "recording")
        self.inject.move(50, 50)

    def tearDown(self):
        self.tmp.cleanup()

    def record_two_sessions(self, capture_keys):
        r = Recording(self.folder, capture_keys)
        r.wait_for("recordingPrepared")
        r.signal(signal.SIGCONT)
        r.wait_for("recordingResumed")
        settle()
        # Session 0: a move on the desktop, a move into the window, a click and typing there,
        # then the window's cursor changes while the mouse stands still.
        self.inject.move(60, 70)
        settle()
        self.inject.move(450, 250)
        settle()
        self.inject.click(1)
        self.inject.type(TYPED)
        settle()
        self.window.send_signal(signal.SIGUSR1)
        settle()
        r.signal(signal.SIGTSTP)
        r.wait_for("recordingPrepared", 2)
        r.signal(signal.SIGCONT)
        r.wait_for("recordingResumed", 2)
        settle()
        # Session 1: out of the window and back, a right click in the window (on the desktop
        # it would open the window manager's menu).
        self.inject.move(100, 120)
        settle()
        self.inject.move(500, 300)
        settle()
        self.inject.click(3)
        self.inject.type(TYPED)
        settle()
        r.signal(signal.SIGTERM)
        self.assertEqual(r.wait_exit(), 0)
        return r

    def check_common(self):
        cursors = load(os.path.join(self.folder, "cursors.json"))
        ids = [c["id"] for c in cursors]
        system = [c["id"] for c in cursors if c["systemCursor"]]
        custom = [c["id"] for c in cursors if not c["systemCursor"]]
        for name in ("arrow", "iBeam", "pointingHand", "crosshair"):
            self.assertIn(name, system)
        # The window's two glyph cursors.
        self.assertGreaterEqual(len(custom), 2, custom)
        for c in custom:
            self.assertRegex(c, r"^custom-[0-9a-f]{40}$")
        for c in cursors:
            self.assertEqual(set(c), {"id", "systemCursor", "standardSize", "hotSpot"})
        pngs = sorted(os.listdir(os.path.join(self.folder, "cursors")))
        self.assertEqual(pngs, sorted({i + ".png" for i in ids}))
        identify = subprocess.run(
            ["identify", "-format", "%m %w %h\n"] +
            [os.path.join(self.folder, "cursors", p) for p in pngs],
            capture_output=True, text=True)
        self.assertEqual(identify.returncode, 0, identify.stderr)
        sizes = {i: (c["standardSize"]["width"], c["standardSize"]["height"])
                 for i, c in zip(ids, cursors)}
        for png, line in zip(pngs, identify.stdout.split("\n")):
            kind, w, h = line.split()
            self.assertEqual(kind, "PNG")
            self.assertEqual((float(w), float(h)), sizes[png[:-4]], png)

        metadata = load(os.path.join(self.folder, "metadata.json"))
        kinds = [r["type"] for r in metadata["recorders"]]
        self.assertEqual(kinds, ["cursor", "input"])
        sessions = metadata["recorders"][1]["sessions"]
        self.assertEqual(len(sessions), 2)
        for n, s in enumerate(sessions):
            self.assertEqual(s["mouseMovesFilename"], "mousemoves-%d.json" % n)
            self.assertAlmostEqual(s["unixEndMs"] - s["unixStartMs"], s["durationMs"], places=3)
        files = {}
        for n in range(2):
            for name in ("mousemoves", "mouseclicks", "keystrokes"):
                files[name, n] = load(os.path.join(self.folder, "%s-%d.json" % (name, n)))
        for (name, n), records in files.items():
            if name == "keystrokes":
                continue
            for rec in records:
                self.assertIn(rec["cursorId"], ids, rec)
                self.assertIn("x", rec)
                self.assertNotIn("character", rec)
            # The media service's reader takes every mouse record.
            read = subprocess.run([READER, self.folder, "%s-%d.json" % (name, n),
                                   str(sessions[n]["processTimeStartMs"])],
                                  capture_output=True, text=True)
            self.assertEqual(read.returncode, 0, read.stderr)
            self.assertEqual(len(read.stdout.splitlines()), len(records))
        return cursors, files

    def test_records_moves_clicks_keys_and_cursors_over_two_sessions(self):
        self.record_two_sessions(capture_keys=True)
        cursors, files = self.check_common()
        custom = [c["id"] for c in cursors if not c["systemCursor"]]
        moves0 = files["mousemoves", 0]
        positions = [(m["x"], m["y"]) for m in moves0 if m["type"] == "mouseMoved"]
        self.assertIn((60, 70), positions)
        self.assertIn((450, 250), positions)
        inside = [m for m in moves0 if (m["x"], m["y"]) == (450, 250)]
        # The injected move into the window is stamped with the cursor shown as it arrived;
        # the window's cursor, and its swap while the mouse stood still, follow as generated
        # moves at the same place.
        inside_ids = [m["cursorId"] for m in inside]
        self.assertEqual(sorted(set(inside_ids) & set(custom)), sorted(custom), inside_ids)
        self.assertEqual(inside_ids[-1], [i for i in inside_ids if i in custom][-1])
        at_desktop = [m for m in moves0 if (m["x"], m["y"]) == (60, 70)]
        # The desktop shows the theme's arrow, recognised as the system cursor.
        self.assertEqual(at_desktop[0]["cursorId"], "arrow")

        clicks0 = files["mouseclicks", 0]
        self.assertIn(clicks0[0]["cursorId"], custom)
        self.assertEqual([(c["type"], c["button"], c["x"], c["y"]) for c in clicks0],
                         [("mouseDown", "left", 450, 250), ("mouseUp", "left", 450, 250)])
        clicks1 = files["mouseclicks", 1]
        self.assertEqual([(c["type"], c["button"], c["x"], c["y"]) for c in clicks1],
                         [("mouseDown", "right", 500, 300), ("mouseUp", "right", 500, 300)])
        for n in range(2):
            keys = files["keystrokes", n]
            self.assertEqual("".join(k["character"] for k in keys if k["type"] == "keyDown"), TYPED)
            self.assertEqual([k["type"] for k in keys], ["keyDown", "keyUp"] * len(TYPED))
            for k in keys:
                self.assertEqual(set(k), {"activeModifiers", "character", "isARepeat",
                                          "processTimeMs", "type", "unixTimeMs"})
        # Not a typed character in the trace-level log.
        with open(os.path.join(self.folder, "strovel.log")) as f:
            # The log names the output folder, whose random name may hold any two letters.
            log = f.read().replace(os.path.basename(self.tmp.name), "")
        self.assertIn("Sending event to writers.", log)
        self.assertNotIn(TYPED[:2], log)
        for ch in TYPED:
            self.assertNotIn("character: " + ch, log)

    def test_key_strokes_off_leaves_the_keystroke_files_empty(self):
        self.record_two_sessions(capture_keys=False)
        _, files = self.check_common()
        for n in range(2):
            self.assertEqual(files["keystrokes", n], [])
            self.assertEqual(len(files["mouseclicks", n]), 2)

    def test_every_file_parses_after_kill_9(self):
        r = Recording(self.folder, True, level="notice")
        r.wait_for("recordingPrepared")
        r.signal(signal.SIGCONT)
        r.wait_for("recordingResumed")
        for i in range(100):
            self.inject.move(200 + i, 300)
            if i % 20 == 0:
                self.inject.click(1)
                self.inject.type("ab")
            time.sleep(0.005)
        time.sleep(0.7)  # past a commit of every file
        r.signal(signal.SIGKILL)
        r.wait_exit()
        names = [n for n in os.listdir(self.folder) if n.endswith(".json")]
        self.assertIn("mousemoves-0.json", names)
        for name in names:
            load(os.path.join(self.folder, name))
        self.assertGreater(len(load(os.path.join(self.folder, "mousemoves-0.json"))), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
