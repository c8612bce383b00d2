#!/usr/bin/python3
# `strovel record` (or `strovel-compat record`, as $STROVEL_PROGRAM says) run as the application
# runs it, on the fixtures' Xvfb and PulseAudio daemon: signal orders that came too close
# together, a stop while the program is still starting, a start with standard output closed, the
# output folder's refusals, what a finished session keeps (files and threads from /proc), X
# authority files that cannot be used (with a server of the test's own that asks for a cookie)
# and a full disk.
# Every file the recording lists is decoded by ffmpeg -xerror, every JSON file is parsed.
import concurrent.futures
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

SOURCE = os.environ["TESSERINE_SOURCE_DIR"]
BINARY = os.environ["TESSERINE_BINARY_DIR"]
PROGRAM_NAME = os.environ.get("STROVEL_PROGRAM", "strovel")
PROGRAM = os.path.join(BINARY, "bin", PROGRAM_NAME)
OLDER = PROGRAM_NAME == "strovel-compat"
EARLY_SIGNAL = os.environ["STROVEL_EARLY_SIGNAL_LIBRARY"]
# The fixture starts its display again first if its server has ended since it was started.
subprocess.run(["/bin/sh", os.path.join(os.environ["TESSERINE_SOURCE_DIR"],
                                        "tests/fixtures/x11/xvfb-fixture.sh"), "revive",
                os.environ["STROVEL_X11_STATE"]], check=True)
with open(os.path.join(os.environ["STROVEL_X11_STATE"], "display")) as f:
    os.environ["DISPLAY"] = f.read().strip()
with open(os.path.join(os.environ["STROVEL_PULSE_STATE"], "server")) as f:
    os.environ["PULSE_SERVER"] = f.read().strip()
GUARD = 60  # seconds any awaited thing may take before the test gives up
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}"
HEADER = re.compile(STAMP + r" (trace|debug|info|notice|warning|error|critical) +\[")


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def child_environment(changes):
    """This process's environment with `changes`; a variable given as None is left out."""
    return {name: value for name, value in dict(os.environ, **(changes or {})).items()
            if value is not None}


class Recording:
    """One recorder child: the configuration on standard input, its messages read from standard
    output, standard error kept."""

    def __init__(self, folder, stderr_path, channels, environment=None, preexec=None):
        self.folder = folder
        self.stderr_path = stderr_path
        env = child_environment(environment)
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([PROGRAM, "record", "--log-level", "debug"],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=err, env=env, preexec_fn=preexec)
        self.messages = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.process.stdin.write(json.dumps({"outputDirectory": folder,
                                             "channels": channels}).encode())
        self.process.stdin.close()

    def _read(self):
        for line in self.process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("strovel"):
                with self.lock:
                    self.messages.append(message.get("type", ""))

    def count(self, kind):
        with self.lock:
            return self.messages.count(kind)

    def log(self):
        try:
            with open(os.path.join(self.folder, "strovel.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_until(self, done, what):
        end = time.monotonic() + GUARD
        while not done():
            if time.monotonic() > end or self.process.poll() is not None:
                raise AssertionError("%s: messages %r, exit %r" %
                                     (what, self.messages, self.process.poll()))
            time.sleep(0.01)

    def wait_prepared(self, n):
        self.wait_until(lambda: self.count("recordingPrepared") >= n, "prepared %d" % n)

    def wait_started(self, n):
        # The older build announces no start: its log does.
        if OLDER:
            self.wait_until(lambda: self.log().count("Recording resumed.") >= n, "started %d" % n)
        else:
            self.wait_until(lambda: self.count("recordingResumed") >= n, "started %d" % n)

    def signal(self, number):
        self.process.send_signal(number)

    def exit_code(self):
        try:
            code = self.process.wait(GUARD)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the recorder did not end")
        self.reader.join(GUARD)
        return code

    def error_record(self):
        with open(self.stderr_path, "rb") as f:
            lines = [l for l in f.read().splitlines() if l.startswith(b"{")]
        return json.loads(lines[-1]) if lines else None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(GUARD)
        self.process.stdout.close()

    def resources(self):
        """Open files (their targets) and thread names of the running recorder."""
        pid = self.process.pid
        files = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                files.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
        threads = []
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                    threads.append(f.read().strip())
            except OSError:
                pass
        return files, threads


def mount_tmpfs(case, size, name="disk", options=""):
    """A tmpfs of `size` (and mount `options`) at the folder `name` of the case's folder,
    unmounted when the test ends: (its path, None), or (None, why) when none can be mounted."""
    disk = os.path.join(case.dir, name)
    os.mkdir(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size + options, "tmpfs",
                              disk], capture_output=True, text=True)
    if mounted.returncode != 0:
        return None, mounted.stderr.strip()
    case.addCleanup(subprocess.run, ["umount", "-l", disk])
    return disk, None


def fill_disk(disk):
    """Fills `disk` with a file that takes everything it has left, but for the last page of each
    file."""
    subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(disk, "filler"), "bs=64k"],
                   capture_output=True)


def listed_files(value):
    """Every file name a metadata document names (keys ending in "Filename")."""
    names = []
    if isinstance(value, dict):
        for key, item in value.items():
            if key.lower().endswith("filename") and isinstance(item, str):
                names.append(item)
            else:
                names.extend(listed_files(item))
    elif isinstance(value, list):
        for item in value:
            names.extend(listed_files(item))
    return names


class RecorderCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sink = "faults_%d" % os.getpid()
        cls.module = pactl("load-module", "module-null-sink", "sink_name=" + cls.sink,
                           "rate=48000")
        cls.source = cls.sink + ".monitor"

    @classmethod
    def tearDownClass(cls):
        pactl("unload-module", cls.module)

    def keep_mouse_moving(self):
        """Moves the pointer to and fro on the test's display until the returned function is
        called (or the test ends), so that the input and cursor recorders have events."""
        moving = threading.Event()

        def move_mouse():
            step = 3
            while not moving.is_set():
                subprocess.run(["xdotool", "mousemove_relative", "--", str(step), str(step)])
                step = -step
                time.sleep(0.05)

        mover = threading.Thread(target=move_mouse, daemon=True)
        mover.start()

        def stop():
            moving.set()
            mover.join(GUARD)

        self.addCleanup(moving.set)
        return stop

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="recorder-faults-")
        self.errors = tempfile.mkdtemp(prefix="recorder-faults-stderr-")
        self.recordings = []

    def tearDown(self):
        for recording in self.recordings:
            recording.kill()
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.errors, ignore_errors=True)

    def record(self, channels, name="recording", **options):
        """A recorder writing DIR/NAME; its standard error is kept beside, outside DIR."""
        stderr_path = os.path.join(self.errors, "%d.stderr" % len(self.recordings))
        recording = Recording(os.path.join(self.dir, name), stderr_path, channels, **options)
        self.recordings.append(recording)
        return recording

    def display_id(self):
        out = subprocess.run([PROGRAM, "discover", "--once", "--log-file-path",
                              os.path.join(self.dir, "discover.log")],
                             capture_output=True, text=True, timeout=GUARD).stdout
        return json.loads(out)["displays"][0]["displayID"]

    def microphones(self):
        return [{"type": "microphone", "id": "mic", "deviceId": self.source},
                {"type": "legacyMicrophone", "id": "lmic", "deviceId": self.source}]

    def assert_files_whole(self, folder):
        """Every JSON file parses, every listed file is there and decodes; answers the
        metadata."""
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                with open(os.path.join(folder, name)) as f:
                    text = f.read()
                try:
                    json.loads(text)
                except ValueError:
                    self.fail("%s does not parse: %r" % (name, text[:80]))
        with open(os.path.join(folder, "metadata.json")) as f:
            metadata = json.load(f)
        media = []
        for name in listed_files(metadata["recorders"]):
            path = os.path.join(folder, name)
            self.assertTrue(os.path.exists(path), name + " is listed but not there")
            if not name.endswith(".json"):
                media.append(name)

        # The recording has ended: the files are decoded side by side.
        def decode(name):
            return name, subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-threads", "1",
                                         "-i", os.path.join(folder, name), "-f", "null", "-"],
                                        capture_output=True, text=True)

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            for name, decoded in pool.map(decode, media):
                self.assertEqual(decoded.returncode, 0, name + ": " + decoded.stderr[-300:])
        return metadata

    def assert_ended_cleanly(self, recording, sessions):
        self.assertEqual(recording.exit_code(), 0, recording.error_record())
        metadata = self.assert_files_whole(recording.folder)
        if not OLDER:
            self.assertEqual(metadata["state"], "complete")
        self.assertEqual(len(metadata["sessions"]), sessions)
        log = recording.log()
        self.assertNotIn("Error during conductor", log)
        return metadata


class MovingWindowCase(RecorderCase):
    """A recorder case with a window of its own that moves all along (`window_id`)."""

    WINDOW = None  # title, colour, x, y, width and height of the class's window

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "tests/fixtures/x11/colour-window.py")] +
            [str(value) for value in cls.WINDOW] + ["--move"], stdout=subprocess.PIPE)
        cls.window_id = int(cls.window.stdout.readline())

    @classmethod
    def tearDownClass(cls):
        cls.window.terminate()
        cls.window.wait()
        super().tearDownClass()


class SignalOrderTest(RecorderCase):
    def test_signals_right_after_a_stop_are_ignored(self):
        # The pause would reach the microphones' engines while the stop takes them apart.
        recording = self.record(self.microphones())
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        time.sleep(1)
        for number in (signal.SIGTERM, signal.SIGCONT, signal.SIGTSTP, signal.SIGCONT):
            recording.signal(number)
            time.sleep(0.01)
        metadata = self.assert_ended_cleanly(recording, 1)
        self.assertGreater(metadata["sessions"][0]["durationMs"], 900)
        self.assertIn("Recording is stopping, SIGTSTP is ignored.", recording.log())

    def test_a_pause_with_nothing_recording_is_ignored(self):
        recording = self.record(self.microphones() + [{"type": "input", "id": "in",
                                                       "captureKeyStrokes": False}])
        recording.wait_prepared(1)
        recording.signal(signal.SIGTSTP)  # before the first start
        recording.wait_until(lambda: "the pause is ignored" in recording.log(), "ignored")
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        time.sleep(0.5)
        recording.signal(signal.SIGTERM)
        self.assert_ended_cleanly(recording, 1)

    def test_quick_pause_and_resume_pairs(self):
        recording = self.record(self.microphones() + [{"type": "input", "id": "in",
                                                       "captureKeyStrokes": False}])
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        time.sleep(0.3)
        for _ in range(20):
            recording.signal(signal.SIGTSTP)
            time.sleep(0.005)
            recording.signal(signal.SIGCONT)
            time.sleep(0.005)
        # A pending pause is dropped by the system when a resume follows before it is read: the
        # number of sessions depends on how quickly the signals were taken.
        recording.wait_until(lambda: "[SignalHandler]" in recording.log(), "signals")
        time.sleep(1)
        recording.signal(signal.SIGTERM)
        self.assertEqual(recording.exit_code(), 0, recording.error_record())
        metadata = self.assert_files_whole(recording.folder)
        self.assertGreaterEqual(len(metadata["sessions"]), 1)
        self.assertNotIn("Error during conductor", recording.log())

    def test_a_stop_while_the_program_starts_ends_the_recording(self):
        # The stop arrives while the program's libraries are being initialised.
        recording = self.record(self.microphones(),
                                environment={"LD_PRELOAD": EARLY_SIGNAL})
        self.assertEqual(recording.exit_code(), 0, recording.error_record())
        self.assertIn("Received SIGTERM.", recording.log())
        with open(os.path.join(recording.folder, "metadata.json")) as f:
            metadata = json.load(f)
        if not OLDER:
            self.assertEqual(metadata["state"], "complete")


class StandardDescriptorsTest(RecorderCase):
    def test_a_recorder_started_with_output_closed_records_and_ends(self):
        # Closed, its number would go to the first descriptor the recorder opens (its X
        # connection), and its messages would be written there.
        def close_output():
            os.close(1)

        channels = [{"type": "input", "id": "in", "captureKeyStrokes": False},
                    {"type": "display", "id": "d", "displayId": self.display_id()}]
        recording = self.record(channels, preexec=close_output)
        recording.wait_until(lambda: "that all recorders are prepared" in recording.log(),
                             "prepared")
        recording.signal(signal.SIGCONT)
        recording.wait_until(lambda: "Recording resumed." in recording.log(), "started")
        time.sleep(0.5)
        recording.signal(signal.SIGTERM)
        self.assert_ended_cleanly(recording, 1)
        self.assertNotIn('{"strovel":true', recording.log())


class OutputFolderTest(RecorderCase):
    def test_unusable_folders_and_ids_are_refused_before_anything_is_made(self):
        focus = {"type": "input", "captureKeyStrokes": False}
        cases = [
            ("a" * 300, [focus], "outputDirectory is not usable: File name too long"),
            ("cut\0tail", [focus], "outputDirectory may not contain NUL characters"),
            ("ids", [dict(focus, id="x" * 300)],
             "Ids are used in filenames, may not be longer than 128 bytes: " + "x" * 300),
        ]
        for name, channels, message in cases:
            with self.subTest(message=message):
                recording = self.record(channels, name=name)
                self.assertEqual(recording.exit_code(), 1)
                record = recording.error_record()
                self.assertEqual(record["type"], "invalidConfiguration")
                self.assertEqual(record["message"], message)
                self.assertEqual(os.listdir(self.dir), [])

    def test_the_longest_id_records(self):
        channels = [{"type": "microphone", "id": "m" * 128, "deviceId": self.source},
                    {"type": "input", "id": "i" * 128, "captureKeyStrokes": False}]
        recording = self.record(channels)
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        time.sleep(0.5)
        recording.signal(signal.SIGTSTP)
        recording.wait_prepared(2)
        recording.signal(signal.SIGTERM)
        self.assert_ended_cleanly(recording, 2 if OLDER else 1)


def counts(names):
    return {n: names.count(n) for n in set(names)}


def same(held, other):
    """The same number of open files and of threads of each name."""
    return len(held[0]) == len(other[0]) and counts(held[1]) == counts(other[1])


def settled(recording):
    """What the recorder holds once the last session's files and threads have gone: two looks
    a quarter second apart agree (at most ten seconds)."""
    end = time.monotonic() + 10
    time.sleep(0.5)
    held = recording.resources()
    while time.monotonic() < end:
        time.sleep(0.25)
        again = recording.resources()
        if same(again, held):
            break
        held = again
    return held


@unittest.skipIf(OLDER, "the older build's recorders are not told when a session ends: they "
                 "finish every session's files at the stop")
class SessionResourcesTest(MovingWindowCase):
    """A finished session keeps no file open and no thread: what the recorder holds after the
    third session is what it holds after the twentieth."""

    WINDOW = ("Moving", "336699", 100, 100, 300, 200)

    def setUp(self):
        super().setUp()
        node = os.path.join(self.dir, "node0")
        open(node, "w").close()
        simulation = {
            "cameras": [{"uniqueID": "cam-1", "name": "Scripted Camera", "node": node,
                         "formats": [{"width": 640, "height": 480, "fps": 30}]}],
            "externalDevices": [{"uniqueID": "phone-1", "name": "Simulated Phone",
                                 "timeline": [{"at": 0, "listed": True}],
                                 "video": {"width": 360, "height": 640, "fps": 30}}]}
        self.simulation = os.path.join(self.dir, "simulation.json")
        with open(self.simulation, "w") as f:
            json.dump(simulation, f)

    def sessions_keep_nothing(self, channels, name):
        recording = self.record(channels, name=name,
                                environment={"STROVEL_SIMULATED_DEVICES": self.simulation})
        held = {}
        for session in range(1, 21):
            recording.wait_prepared(session)
            if session == 3:
                held[3] = settled(recording)
            elif session == 20:
                # A leak stays; threads and files of the last session only take time to go.
                end = time.monotonic() + 15
                held[20] = settled(recording)
                while not same(held[20], held[3]) and time.monotonic() < end:
                    time.sleep(0.2)
                    held[20] = recording.resources()
            recording.signal(signal.SIGCONT)
            recording.wait_started(session)
            time.sleep(0.2)
            recording.signal(signal.SIGTSTP)
        recording.wait_prepared(21)
        recording.signal(signal.SIGTERM)
        self.assert_ended_cleanly(recording, 20)
        # The same number of each: the files of the sessions in flight have other names.
        files3, threads3 = held[3]
        files20, threads20 = held[20]
        self.assertEqual(len(files20), len(files3), sorted(files20))
        self.assertEqual(counts(threads20), counts(threads3))

    def test_screen_input_and_focus_channels(self):
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "window", "id": "w", "windowId": self.window_id},
                    {"type": "systemAudio", "id": "sa"},
                    {"type": "input", "id": "in", "captureKeyStrokes": True}]
        channels.append({"type": "focus", "id": "fo"})
        self.sessions_keep_nothing(channels, "screen")

    def test_device_channels(self):
        channels = self.microphones() + [
            {"type": "legacyDisplay", "id": "ld", "displayId": self.display_id()},
            {"type": "webcam", "id": "cam", "deviceId": "cam-1"},
            {"type": "externalDevice", "id": "phone", "deviceId": "phone-1"}]
        self.sessions_keep_nothing(channels, "devices")


@unittest.skipUnless(OLDER, "the older build's file forms")
class FullDiskTest(RecorderCase):
    """The older build on a disk that fills up: a file is at its final name only when whole,
    and no log line is cut."""

    def mount_small_disk(self):
        # Cleanups run last first, after tearDown: the disk is unmounted, then its folder goes.
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        return mount_tmpfs(self, "8m")[0]

    def test_files_are_whole_or_not_there(self):
        disk = self.mount_small_disk()
        if disk:
            preexec = None
        else:
            # No mounting here: the files may not grow past a limit instead.
            disk = self.dir

            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, resource.RLIM_INFINITY))
        channels = [{"type": "input", "id": "in", "captureKeyStrokes": True},
                    {"type": "microphone", "id": "mic", "deviceId": self.source}]
        recording = self.record(channels, name=os.path.relpath(disk, self.dir) + "/recording",
                                preexec=preexec)
        folder = recording.folder
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        time.sleep(0.5)
        if disk != self.dir:
            fill_disk(disk)
        recording.signal(signal.SIGTERM)
        code = recording.exit_code()
        # The stop cannot write its files: the recording ends with the error record, or cleanly
        # when what it had to write still fitted.
        self.assertIn(code, (0, 1), recording.error_record())
        for name in sorted(os.listdir(folder)):
            if name.endswith(".json"):
                with open(os.path.join(folder, name)) as f:
                    text = f.read()
                try:
                    json.loads(text)
                except ValueError:
                    self.fail("%s does not parse: %r" % (name, text[:80]))
        with open(os.path.join(folder, "strovel.log"), errors="replace") as f:
            log = f.read()
        self.assertTrue(log.endswith("\n"), log[-200:])
        for line in log.splitlines():
            # A line cut short runs into the next one: a line's beginning in the middle.
            if not HEADER.search(line[1:]):
                continue
            self.fail("a log line is cut: %r" % line[:160])


class FullDiskCase(MovingWindowCase):
    """A recording of every kind of channel onto a small disk that fills up while it records,
    with a window that moves and a mouse that moves until the recording ends."""

    def setUp(self):
        super().setUp()
        # Cleanups run last first, after tearDown: the disks are unmounted, then the folder goes.
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def mount_disk(self, size, name="disk"):
        """A tmpfs of `size` at the folder `name` of the test's folder."""
        disk, refusal = mount_tmpfs(self, size, name, ",mode=0700")
        if disk is None:
            self.skipTest("a tmpfs cannot be mounted here (%s): the test needs to fill a disk"
                          % refusal)
        return disk

    def record_until_the_disk_fills(self):
        """Records every channel kind, fills the disk 2.5 s in (past the first fragments or
        segments of every movie and the first commits of the input files) and waits for the
        recorder to end the recording with the disk's error. Returns the folder, its
        "metadata.json" (every file whole) and its recorders' entries by type."""
        disk = self.mount_disk("16m")
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "window", "id": "w", "windowId": self.window_id},
                    {"type": "systemAudio", "id": "sa"},
                    {"type": "microphone", "id": "mic", "deviceId": self.source},
                    {"type": "input", "id": "in", "captureKeyStrokes": True}]
        recording = self.record(channels, name="disk/recording")
        folder = recording.folder
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        stop_moving = self.keep_mouse_moving()
        time.sleep(2.5)
        fill_disk(disk)
        # The next piece of a movie meets the full disk: the recorder ends the recording.
        ends_within(recording, 15)
        stop_moving()
        recording.signal(signal.SIGTERM)
        self.assertEqual(recording.exit_code(), 1)
        self.assertIn("No space left on device", recording.error_record()["message"])

        metadata = self.assert_files_whole(folder)
        entries = {entry["type"]: entry for entry in metadata["recorders"]}
        self.assertEqual(sorted(entries), ["cursor", "display", "input", "microphone",
                                           "systemAudio", "window"])
        for kind, entry in entries.items():
            if kind != "cursor":
                self.assertEqual(len(entry["sessions"]), 1, kind)
        return folder, metadata, entries

    def cursor_images(self, folder, cursor):
        """The cursor ids of "cursors.json" and the image files, each of which decodes."""
        with open(os.path.join(folder, cursor["cursorsInfoFile"])) as f:
            cursor_ids = {item["id"] for item in json.load(f)}
        images = sorted(os.listdir(os.path.join(folder, cursor["cursorImagesFolder"])))
        for image in images:
            decoded = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i",
                                      os.path.join(folder, "cursors", image), "-f", "null", "-"],
                                     capture_output=True, text=True)
            self.assertEqual(decoded.returncode, 0, image + ": " + decoded.stderr[-300:])
        return cursor_ids, images

    def assert_only_listed(self, folder, metadata, listed):
        """Every file in the folder is among `listed`, the cursor files, "metadata.json" and the
        log: no partial file, no temporary copy, no reserved room."""
        cursor = next(e for e in metadata["recorders"] if e["type"] == "cursor")
        listed = set(listed) | {cursor["cursorsInfoFile"], cursor["cursorImagesFolder"],
                                "metadata.json", metadata["logFilename"]}
        self.assertEqual(sorted(set(os.listdir(folder)) - listed), [])


@unittest.skipUnless(OLDER, "the older build writes its metadata once, at the stop; the current "
                     "build lists its files while it records")
class FullDiskEveryChannelTest(FullDiskCase):
    """The older build: the stop that follows the first writer's failure still writes
    "metadata.json", which lists every file kept, and every file kept is whole."""

    WINDOW = ("Filling", "993366", 120, 120, 320, 240)

    def test_every_channel_is_listed_whole_after_the_disk_filled(self):
        folder, metadata, entries = self.record_until_the_disk_fills()
        cursor_ids, images = self.cursor_images(folder, entries["cursor"])
        self.assertEqual(images, sorted(i + ".png" for i in cursor_ids))
        self.assert_only_listed(folder, metadata, listed_files(metadata["recorders"]))


@unittest.skipUnless(OLDER, "the older build's plain session files, listed only at the stop")
class FullDiskLaterSessionTest(FullDiskCase):
    """The older build: sessions recorded and paused before the disk filled keep their files,
    whole at their final names, and "metadata.json" lists them; what the session that met the
    full disk could not keep is named in the log."""

    WINDOW = ("Later", "336699", 120, 120, 320, 240)
    EARLIER = 5  # sessions recorded and paused before the disk fills

    def wait_for_files(self, folder, names, seconds):
        """Waits, at most `seconds`, for `names` to be at their final names in `folder`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and not all(
                os.path.exists(os.path.join(folder, name)) for name in names):
            time.sleep(0.1)

    def test_sessions_before_the_disk_filled_keep_their_files(self):
        disk = self.mount_disk("64m")
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "window", "id": "w", "windowId": self.window_id},
                    {"type": "systemAudio", "id": "a"}]
        recording = self.record(channels, name="disk/recording")
        folder = recording.folder
        recording.wait_prepared(1)
        for k in range(self.EARLIER):
            recording.signal(signal.SIGCONT)
            recording.wait_started(k + 1)
            time.sleep(1)
            recording.signal(signal.SIGTSTP)
            recording.wait_prepared(k + 2)
        # A paused session's files are finished while the recording is paused (a human pace):
        # given that time, and not a disk that had room, they are all that the test waits for.
        earlier = ["%s-%d.%s" % (kind, k, "m4a" if kind == "a" else "mp4")
                   for k in range(self.EARLIER) for kind in ("d", "w", "a")]
        self.wait_for_files(folder, earlier, 20)
        recording.signal(signal.SIGCONT)
        recording.wait_started(self.EARLIER + 1)
        time.sleep(0.5)
        fill_disk(disk)
        # The window's next fragment meets the full disk and ends the recording; else the stop
        # does.
        ends_within(recording, 5)
        recording.signal(signal.SIGTERM)
        self.assertIn(recording.exit_code(), (0, 1), recording.error_record())

        metadata = self.assert_files_whole(folder)
        self.assertEqual(len(metadata["sessions"]), self.EARLIER + 1)
        listed = {entry["type"]: [session["outputFilename"] for session in entry["sessions"]]
                  for entry in metadata["recorders"]}
        log = recording.log()
        for kind, type_ in (("d", "display"), ("w", "window"), ("a", "systemAudio")):
            extension = "m4a" if kind == "a" else "mp4"
            names = ["%s-%d.%s" % (kind, k, extension) for k in range(self.EARLIER + 1)]
            # Every earlier session, in order; the last one when it kept something.
            self.assertEqual(listed[type_][:self.EARLIER], names[:self.EARLIER], type_)
            self.assertLessEqual(len(listed[type_]), self.EARLIER + 1, type_)
            last = names[self.EARLIER]
            if last not in listed[type_]:
                self.assertFalse(os.path.exists(os.path.join(folder, last)), last)
                self.assertRegex(log, r"(error|warning) +\[[^\n]*%s" % re.escape(last))
        # Each earlier file lasts about its session (1 s), read by ffprobe.
        for name in earlier:
            probed = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                     "-of", "csv=p=0", os.path.join(folder, name)],
                                    capture_output=True, text=True)
            self.assertEqual(probed.returncode, 0, name + ": " + probed.stderr)
            self.assertGreater(float(probed.stdout), 0.5, name)


@unittest.skipIf(OLDER, "the current build's file forms: playlists of segments, files listed "
                 "while recording")
class CurrentFullDiskTest(FullDiskCase):
    """The current build: "metadata.json" lists every file kept (the input and cursor files
    too), every file at its final name is whole, and no temporary copy is left in the folder."""

    WINDOW = ("Brimming", "669933", 120, 120, 320, 240)

    def playlist_segments(self, folder, playlist):
        """The files a playlist names: its initialization segment and its media segments."""
        with open(os.path.join(folder, playlist)) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "#EXTM3U", playlist)
        self.assertEqual(lines[-1], "#EXT-X-ENDLIST", playlist)
        named = re.findall(r'#EXT-X-MAP:URI="([^"]+)"', "\n".join(lines))
        named += [line for line in lines if line and not line.startswith("#")]
        return named

    def test_every_channel_is_listed_whole_after_the_disk_filled(self):
        folder, metadata, entries = self.record_until_the_disk_fills()
        # The input files hold what was recorded before the disk filled: the mouse moved.
        with open(os.path.join(folder, entries["input"]["sessions"][0]["mouseMovesFilename"]))\
                as f:
            moves = json.load(f)
        self.assertGreater(len(moves), 0)
        cursor_ids, images = self.cursor_images(folder, entries["cursor"])
        self.assertTrue({move["cursorId"] for move in moves} <= cursor_ids)
        self.assertTrue({i + ".png" for i in cursor_ids} <= set(images))
        self.assertEqual(sorted(n for n in images if not n.endswith(".png")), [])
        # Segments a listed playlist names count as listed: no "~", ".tmp" or hidden copy.
        listed = set(listed_files(metadata["recorders"]))
        for name in list(listed):
            if name.endswith(".m3u8"):
                listed.update(self.playlist_segments(folder, name))
        self.assert_only_listed(folder, metadata, listed)


# What the start-up must not be held by: each of these was waited on for good, or for 90 s.
STARTUP = 5  # seconds a start or a stop may take before it counts as held (no speed goal)


def wait_within(recording, done, what, seconds=STARTUP):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end or recording.process.poll() is not None:
            raise AssertionError("%s within %d s: messages %r, exit %r" %
                                 (what, seconds, recording.messages, recording.process.poll()))
        time.sleep(0.01)


def ends_within(recording, seconds=STARTUP):
    try:
        recording.process.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


@unittest.skipIf(OLDER, "the older build does not read the thermal state")
class ThermalFilesTest(RecorderCase):
    """A thermal zone whose files are not what the kernel publishes: a FIFO that nobody writes
    is skipped, never waited on, and its zone left out."""

    def test_a_fifo_among_a_zones_files_is_skipped_and_named(self):
        channels = [{"type": "input", "id": "in", "captureKeyStrokes": False}]
        # Read as they are, the zone would be "serious": 90 °C past a passive trip at 80 °C.
        values = {"mode": "enabled", "temp": "90000", "trip_point_0_type": "passive",
                  "trip_point_0_temp": "80000"}
        for fifo in values:
            with self.subTest(fifo=fifo):
                zones = os.path.join(self.dir, "thermal-" + fifo)
                zone = os.path.join(zones, "thermal_zone0")
                os.makedirs(zone)
                for name, value in values.items():
                    if name == fifo:
                        os.mkfifo(os.path.join(zone, name))
                    else:
                        with open(os.path.join(zone, name), "w") as f:
                            f.write(value + "\n")
                recording = self.record(channels, name="recording-" + fifo,
                                        environment={"TESSERINE_THERMAL_ROOT": zones})
                wait_within(recording, lambda: recording.count("recordingPrepared") >= 1,
                            "prepared")
                recording.signal(signal.SIGCONT)
                recording.wait_started(1)
                recording.signal(signal.SIGTERM)
                self.assertTrue(ends_within(recording), "the stop was not carried out")
                self.assert_ended_cleanly(recording, 1)
                log = recording.log()
                self.assertIn("warning  [Strovel] Thermal zone left out: a file of it cannot be "
                              "read. file=%s reason=it is a FIFO, not a regular file\n"
                              % os.path.join(zone, fifo), log)
                self.assertIn("Thermal state at startup. thermalState=nominal\n", log)


class SilentSystemBusTest(RecorderCase):
    """A system bus that takes the connection and never answers: the keep-awake set-up gives it
    up after about 2 s, and neither the start nor the stop waits for it."""

    TIMEOUT_WARNING = ("warning  [Conductor] Latency critical activity cannot keep the machine "
                       "fully awake. reasons=[sleep: the system bus did not answer in time]\n")

    def setUp(self):
        super().setUp()
        self.bus = tempfile.mkdtemp(prefix="recorder-faults-bus-")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.bus, "system_bus_socket"))
        self.listener.listen(8)
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(connection)  # held open, never read nor answered

    def tearDown(self):
        self.listener.close()
        for connection in self.accepted:
            connection.close()
        shutil.rmtree(self.bus, ignore_errors=True)
        super().tearDown()

    def test_neither_the_start_nor_the_stop_waits_for_the_bus(self):
        environment = {"DBUS_SYSTEM_BUS_ADDRESS":
                       "unix:path=" + os.path.join(self.bus, "system_bus_socket")}
        channels = [{"type": "input", "id": "in", "captureKeyStrokes": False}]
        # Stopped once the set-up has been given up, and while it still waits for the bus.
        for given_up in (True, False):
            with self.subTest(given_up=given_up):
                recording = self.record(channels, name="recording-%s" % given_up,
                                        environment=environment)
                wait_within(recording, lambda: recording.count("recordingPrepared") >= 1,
                            "prepared")
                recording.signal(signal.SIGCONT)
                recording.wait_started(1)
                if given_up:
                    wait_within(recording, lambda: self.TIMEOUT_WARNING in recording.log(),
                                "the time-out told")
                recording.signal(signal.SIGTERM)
                self.assertTrue(ends_within(recording), "the stop was not carried out")
                self.assert_ended_cleanly(recording, 1)
                log = recording.log()
                self.assertEqual(log.count("Latency critical activity cannot keep"),
                                 log.count(self.TIMEOUT_WARNING))
                self.assertLessEqual(log.count(self.TIMEOUT_WARNING), 1)
                if given_up:
                    self.assertEqual(log.count(self.TIMEOUT_WARNING), 1)
                self.assertNotIn("logind refused", log)
                self.assertIn("Ended latency critical activity.", log)


class ClosedStandardInputTest(RecorderCase):
    def test_a_closed_standard_input_is_refused_as_closed(self):
        # /dev/null stands in for it in the program, which must not read that as an empty
        # configuration.
        with open(os.path.join(self.errors, "closed.stderr"), "wb") as err:
            process = subprocess.run([PROGRAM, "record"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=err, timeout=GUARD,
                                     preexec_fn=lambda: os.close(0))
        self.assertEqual(process.returncode, 1)
        with open(err.name, "rb") as f:
            record = json.loads(f.read().splitlines()[-1])
        self.assertEqual(record["type"], "invalidConfiguration")
        self.assertEqual(record["message"],
                         "The configuration could not be read from standard input: it is closed")


def write_cookie(path, size=None):
    """An X authority file of one MIT-MAGIC-COOKIE-1 entry for every address and display; with
    `size`, made that long by a hole of nothing after the entry (a sparse file)."""
    def field(data):
        return len(data).to_bytes(2, "big") + data
    with open(path, "wb") as f:
        f.write(b"\xff\xff" + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") +
                field(b"0123456789abcdef"))
        if size:
            f.truncate(size)


class AuthorityFileTest(RecorderCase):
    """An X authority file that is a FIFO nobody writes, named by XAUTHORITY or found as
    ~/.Xauthority, counts as no authority file: the X connections are made without
    authentication, which the fixture's Xvfb takes, rather than wait on it for good. So does a
    file of 2 GiB, which every connection would otherwise read whole."""

    def setUp(self):
        super().setUp()
        named = os.path.join(self.dir, "authority")
        home = os.path.join(self.dir, "home")
        huge = os.path.join(self.dir, "huge-authority")
        os.mkdir(home)
        for fifo in (named, os.path.join(home, ".Xauthority")):
            os.mkfifo(fifo)
        write_cookie(huge, 2 << 30)
        self.places = {"XAUTHORITY": {"XAUTHORITY": named},
                       "HOME": {"XAUTHORITY": None, "HOME": home},
                       "2 GiB": {"XAUTHORITY": huge}}

    def test_discovery_lists_the_displays(self):
        displays = json.loads(subprocess.run(
            [PROGRAM, "discover", "--once", "--log-file-path",
             os.path.join(self.dir, "discover.log")],
            check=True, capture_output=True, text=True, timeout=GUARD).stdout)["displays"]
        for place, environment in self.places.items():
            with self.subTest(place=place):
                try:
                    out = subprocess.run(
                        [PROGRAM, "discover", "--once", "--log-file-path",
                         os.path.join(self.dir, "discover-%s.log" % place)],
                        capture_output=True, text=True, timeout=GUARD,
                        env=child_environment(environment)).stdout
                except subprocess.TimeoutExpired:
                    self.fail("discover did not answer within %d s" % GUARD)
                self.assertEqual(json.loads(out)["displays"], displays)

    def test_a_display_recording_starts_and_stops(self):
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "input", "id": "in", "captureKeyStrokes": False}]
        for place, environment in self.places.items():
            with self.subTest(place=place):
                recording = self.record(channels, name="recording-" + place,
                                        environment=environment)
                wait_within(recording, lambda: recording.count("recordingPrepared") >= 1,
                            "prepared")
                recording.signal(signal.SIGCONT)
                recording.wait_started(1)
                time.sleep(0.5)
                recording.signal(signal.SIGTERM)
                self.assertTrue(ends_within(recording), "the stop was not carried out")
                self.assert_ended_cleanly(recording, 1)
                log = recording.log()
                if not OLDER:  # the older build logs no displays
                    self.assertIn("Active displays", log)
                self.assertNotIn("screen saver:", log)


class RefusingServerTest(RecorderCase):
    """An X server of the test's own that takes only clients with its cookie (started with
    -auth): when the authority file is not used (missing, in a home without one, no home at
    all, or too large to read), the refusal names it with the reason, and comes at once."""

    def setUp(self):
        super().setUp()
        cookie = os.path.join(self.dir, "cookie")
        write_cookie(cookie)
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                        "-auth", cookie], pass_fds=(write,),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)

    def test_the_refusal_names_the_authority_file(self):
        missing = os.path.join(self.dir, "missing")
        bare = os.path.join(self.dir, "bare")
        huge = os.path.join(self.dir, "huge")
        os.mkdir(bare)
        write_cookie(huge, 2 << 30)
        cases = {
            "a missing file": ({"XAUTHORITY": missing},
                               "the X authority file %s is not read (No such file or directory)"
                               % missing),
            "a home without one": ({"XAUTHORITY": None, "HOME": bare},
                                   "the X authority file %s/.Xauthority is not read (No such "
                                   "file or directory)" % bare),
            "no home": ({"XAUTHORITY": None, "HOME": None},
                        "no X authority file is read (neither XAUTHORITY nor HOME is set)"),
            "2 GiB": ({"XAUTHORITY": huge},
                      "the X authority file %s is not read (the file holds more than 1 MiB, the "
                      "most this reader takes)" % huge),
        }
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()}]
        for case, (environment, reason) in cases.items():
            with self.subTest(case=case):
                recording = self.record(channels, name="recording-%d" % len(self.recordings),
                                        environment=dict(environment, DISPLAY=self.display))
                self.assertTrue(ends_within(recording), "the refusal was not told")
                self.assertEqual(recording.exit_code(), 1)
                message = recording.error_record()["message"]
                self.assertIn("cannot connect to the X server " + self.display, message)
                self.assertIn(reason + ", so no authentication is offered to the X server",
                              message)


class SimulatedDevicesFileTest(RecorderCase):
    """A simulation file that is a FIFO nobody writes is refused by name at once, as a file that
    does not check out is: a recording without simulated devices goes on, one of a camera is
    refused with the reason."""

    def test_a_fifo_is_refused_by_name(self):
        fifo = os.path.join(self.dir, "simulation.json")
        os.mkfifo(fifo)
        reason = ("the simulated device file %s cannot be read: it is a FIFO, not a regular file"
                  % fifo)
        camera = {"type": "webcam", "id": "cam", "deviceId": "cam-1"}
        for channels in ([], [camera]):
            with self.subTest(camera=bool(channels)):
                recording = self.record(
                    [{"type": "input", "id": "in", "captureKeyStrokes": False}] + channels,
                    name="recording-%d" % len(channels),
                    environment={"STROVEL_SIMULATED_DEVICES": fifo})
                if channels:
                    self.assertTrue(ends_within(recording), "the refusal was not told")
                    self.assertEqual(recording.exit_code(), 1)
                    self.assertIn(reason, recording.error_record()["message"])
                    continue
                wait_within(recording, lambda: recording.count("recordingPrepared") >= 1,
                            "prepared")
                recording.signal(signal.SIGCONT)
                recording.wait_started(1)
                recording.signal(signal.SIGTERM)
                self.assertTrue(ends_within(recording), "the stop was not carried out")
                self.assert_ended_cleanly(recording, 1)
                if not OLDER:  # the older build reads the file only for a device
                    self.assertIn(reason, recording.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
