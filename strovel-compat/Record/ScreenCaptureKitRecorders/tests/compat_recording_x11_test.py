#!/usr/bin/python3
# `strovel-compat record` on a virtual X display with openbox and a private PulseAudio daemon:
# one recording with display, window, systemAudio and input channels through two sessions.
# The movies and sound are checked with ffprobe and ffmpeg, the side files with python3's json.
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
with open(os.path.join(os.environ["STROVEL_PULSE_STATE"], "server")) as f:
    os.environ["PULSE_SERVER"] = f.read().strip()
GUARD = 30
COLOUR_WINDOW = os.path.join(SOURCE, "tests/fixtures/x11/colour-window.py")
CURSOR_WINDOW = os.path.join(SOURCE, "strovel/Record/UserInputRecorders/tests/cursor-window.py")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def load(path):
    with open(path) as f:
        return json.load(f)


def joined_resizes(changes):
    """The changes with each resize in one record. A resize that lands between a frame's capture
    and the bounds lookup after it is recorded twice: new bounds beside the old content, then the
    next frame's content; the first of the two is left out here."""
    kept = []
    for n, change in enumerate(changes):
        following = changes[n + 1] if n + 1 < len(changes) else None
        if (kept and following and change["windowBounds"] == following["windowBounds"]
                and change["contentRect"] == kept[-1]["contentRect"]
                and change["windowBounds"]["width"] != kept[-1]["windowBounds"]["width"]):
            continue
        kept.append(change)
    return kept


class Recording:
    def __init__(self, folder, channels):
        self.stderr_path = folder + ".stderr"
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            [BINARY + "/bin/strovel-compat", "record", "--log-level", "debug"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.process.stdin.write(json.dumps({"outputDirectory": folder,
                                             "channels": channels}).encode())
        self.process.stdin.close()
        self.types = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.types.append(json.loads(line).get("type", ""))

    def wait_for(self, kind, count=1):
        end = time.monotonic() + GUARD
        while time.monotonic() < end and self.process.poll() is None:
            with self.lock:
                if self.types.count(kind) >= count:
                    return
            time.sleep(0.02)
        self.stderr.flush()
        with open(self.stderr_path) as f:
            raise AssertionError("no %d %r messages: %r\n%s" % (count, kind, self.types,
                                                                 f.read()[-3000:]))


class CompatRecordingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run("pactl", "load-module", "module-null-sink", "sink_name=compattest", "rate=48000")
        run("pactl", "set-default-sink", "compattest")
        cls.tmp = tempfile.TemporaryDirectory()
        tone = os.path.join(cls.tmp.name, "tone.wav")
        run("sox", "-n", "-r", "48000", "-c", "2", tone, "synth", "60", "sine", "440")
        cls.player = subprocess.Popen(["paplay", "--latency-msec=20", tone])
        cls.window = subprocess.Popen(["/usr/bin/python3", COLOUR_WINDOW, "CompatTest", "ff0000",
                                       "100", "100", "400", "300", "--move"],
                                      stdout=subprocess.PIPE)
        cls.window_id = int(cls.window.stdout.readline())
        cls.d = display.Display()
        # The window manager lists the window a moment after it shows, and may still move it.
        clients = cls.d.intern_atom("_NET_CLIENT_LIST")
        end = time.monotonic() + GUARD
        while time.monotonic() < end:
            listed = cls.d.screen().root.get_full_property(clients, X.AnyPropertyType)
            if listed and cls.window_id in listed.value:
                break
            time.sleep(0.05)
        time.sleep(0.5)
        cls.cursor_window = subprocess.Popen(
            ["/usr/bin/python3", CURSOR_WINDOW, "700", "400", "200", "150"],
            stdout=subprocess.PIPE)
        assert cls.cursor_window.stdout.readline().startswith(b"0x")
        out = subprocess.run([BINARY + "/bin/strovel-compat", "discover", "--once",
                              "--log-file-path", os.path.join(cls.tmp.name, "discover.log")],
                             capture_output=True, check=True).stdout
        cls.display_id = json.loads(out)["displays"][0]["displayID"]

    @classmethod
    def tearDownClass(cls):
        for p in (cls.player, cls.window, cls.cursor_window):
            p.terminate()
            p.wait()
        cls.tmp.cleanup()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def click(self):
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def test_four_channels_through_two_sessions(self):
        folder = os.path.join(self.tmp.name, "recording")
        w = str(self.window_id)
        r = Recording(folder, [
            {"type": "display", "id": "display-1", "displayId": self.display_id},
            {"type": "window", "id": "window-1", "windowId": self.window_id},
            {"type": "systemAudio", "id": "audio-1"},
            {"type": "input", "id": "input-1", "captureKeyStrokes": False},
        ])
        r.wait_for("recordingPrepared")
        r.process.send_signal(signal.SIGCONT)
        time.sleep(1.0)
        run("xdotool", "windowmove", w, "300", "200")
        time.sleep(1.0)
        run("xdotool", "windowsize", w, "200", "150")
        time.sleep(1.0)
        self.move(750, 450)
        time.sleep(0.3)
        self.click()
        time.sleep(0.5)
        r.process.send_signal(signal.SIGTSTP)
        r.wait_for("recordingPrepared", 2)
        r.process.send_signal(signal.SIGCONT)
        time.sleep(1.0)
        self.move(760, 460)
        time.sleep(0.3)
        self.click()
        time.sleep(0.7)
        r.process.send_signal(signal.SIGTERM)
        self.assertEqual(r.process.wait(GUARD), 0)

        names = sorted(os.listdir(folder))
        self.assertFalse([n for n in names if n.endswith((".m3u8", ".m4s"))], names)
        metadata = load(os.path.join(folder, "metadata.json"))
        self.assertNotIn("state", metadata)
        entries = {e["type"]: e for e in metadata["recorders"]}
        self.assertEqual(sorted(entries), ["cursor", "display", "input", "systemAudio", "window"])
        for kind, base, ext in (("display", "display-1", "mp4"), ("window", "window-1", "mp4"),
                                ("systemAudio", "audio-1", "m4a")):
            sessions = entries[kind]["sessions"]
            self.assertEqual(len(sessions), 2, kind)
            for n, s in enumerate(sessions):
                name = "%s-%d.%s" % (base, n, ext)
                self.assertEqual(s["outputFilename"], name)
                path = os.path.join(folder, name)
                subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"],
                               check=True)
                probed = float(run("ffprobe", "-v", "error", "-show_entries", "format=duration",
                                   "-of", "csv=p=0", path))
                self.assertAlmostEqual(s["durationMs"], probed * 1000, delta=50)
                self.assertAlmostEqual(s["unixEndMs"] - s["unixStartMs"], s["durationMs"],
                                       places=3)

        # The window's changes: the first frame, the move, the resize; the second session
        # only its first frame. Frames of unchanged geometry add nothing.
        window = entries["window"]["sessions"]
        self.assertEqual(window[0]["changesFilename"], "window-1-0-changes.json")
        with open(os.path.join(folder, "window-1-0-changes.json")) as f:
            raw = f.read()
        self.assertTrue(raw.startswith("[\n") and raw.endswith("\n]"))
        changes0 = joined_resizes(json.loads(raw))
        self.assertEqual(len(changes0), 3, changes0)
        self.assertEqual(changes0[1]["windowBounds"]["x"] - changes0[0]["windowBounds"]["x"], 200)
        self.assertEqual((changes0[2]["contentRect"]["width"],
                          changes0[2]["contentRect"]["height"]), (200, 150))
        changes1 = load(os.path.join(folder, "window-1-1-changes.json"))
        self.assertEqual(len(changes1), 1, changes1)

        # The input channel: clicks with cursors of cursors.json, the window's own among them.
        cursors = load(os.path.join(folder, "cursors.json"))
        ids = [c["id"] for c in cursors]
        custom = [c["id"] for c in cursors if not c["systemCursor"]]
        self.assertEqual(len(custom), 1, custom)
        self.assertTrue(os.path.isfile(os.path.join(folder, "cursors", custom[0] + ".png")))
        for n in range(2):
            clicks = load(os.path.join(folder, "mouseclicks-%d.json" % n))
            self.assertEqual([c["type"] for c in clicks], ["mouseDown", "mouseUp"])
            self.assertEqual(clicks[0]["cursorId"], custom[0])
            for m in load(os.path.join(folder, "mousemoves-%d.json" % n)):
                self.assertIn(m["cursorId"], ids)


if __name__ == "__main__":
    unittest.main(verbosity=2)
