#!/usr/bin/python3
# `strovel record` (or `strovel-compat record`, as $STROVEL_PROGRAM says) run as the application
# runs it, on the fixtures' Xvfb and PulseAudio daemon, for what concerns sessions and their
# files: many sessions of every channel kind in a row, a disk that fills before a session's first
# media segment, a recording killed while it records, and a phone listed late.
# The helpers are those of recorder_faults_x11_test.py; every listed file is decoded by ffmpeg.
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from recorder_faults_x11_test import (OLDER, PROGRAM, STARTUP, FullDiskCase, MovingWindowCase,
                                      RecorderCase, ends_within, fill_disk, listed_files,
                                      wait_within)


def playlist_names(folder, playlist):
    """The initialization segment and the media segments a playlist names."""
    with open(os.path.join(folder, playlist)) as f:
        text = f.read()
    init = re.findall(r'#EXT-X-MAP:URI="([^"]+)"', text)
    media = [line for line in text.splitlines() if line and not line.startswith("#")]
    return init, media


def simulated_devices(folder, phone_listed_at=0):
    """A simulated camera and phone (listed `phone_listed_at` s after the process start)."""
    node = os.path.join(folder, "node0")
    open(node, "w").close()
    path = os.path.join(folder, "simulation.json")
    with open(path, "w") as f:
        json.dump({"cameras": [{"uniqueID": "cam-1", "name": "Scripted Camera", "node": node,
                                "formats": [{"width": 640, "height": 480, "fps": 30}]}],
                   "externalDevices": [{"uniqueID": "phone-1", "name": "Simulated Phone",
                                        "timeline": [{"at": phone_listed_at, "listed": True}],
                                        "video": {"width": 360, "height": 640, "fps": 30}}]}, f)
    return path


@unittest.skipIf(OLDER, "the older build's recorders finish their sessions at the stop and "
                 "write metadata.json once")
class ManySessionsTest(MovingWindowCase):
    """Every channel kind through many sessions, each resumed as soon as it is prepared and
    paused a moment later: what a pause and its metadata writes cost does not grow with the
    sessions before it, no thread piles up, every resume is announced, the stop comes at once
    and every session is listed."""

    CYCLES = 24

    WINDOW = ("Cycling", "339966", 100, 100, 300, 200)

    @staticmethod
    def writes_per_cycle(log):
        """The "metadata.json" writes between one pause and the next, cycle by cycle."""
        cycles = log.split("[SignalHandler] Received SIGTSTP.")[1:-1]
        return [cycle.count("[strovel] Metadata file updated.") for cycle in cycles]

    def test_every_channel_kind_through_many_sessions(self):
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "window", "id": "w", "windowId": self.window_id},
                    {"type": "systemAudio", "id": "sa"},
                    {"type": "input", "id": "in", "captureKeyStrokes": True},
                    {"type": "focus", "id": "fo"},
                    {"type": "webcam", "id": "cam", "deviceId": "cam-1"},
                    {"type": "externalDevice", "id": "phone", "deviceId": "phone-1"}]
        channels += self.microphones()
        recording = self.record(channels, environment={
            "STROVEL_SIMULATED_DEVICES": simulated_devices(self.dir)})
        threads = {}
        for session in range(1, self.CYCLES + 2):
            recording.wait_prepared(session)
            threads[session] = len(recording.resources()[1])
            recording.signal(signal.SIGCONT)
            if session == self.CYCLES + 1:
                break
            time.sleep(0.3)
            recording.signal(signal.SIGTSTP)
        # A "recordingResumed" for every SIGCONT.
        wait_within(recording, lambda: recording.count("recordingResumed") == self.CYCLES + 1,
                    "every session announced")
        time.sleep(0.5)
        recording.signal(signal.SIGTERM)
        self.assertTrue(ends_within(recording), "the stop did not come within %d s" % STARTUP)
        metadata = self.assert_ended_cleanly(recording, self.CYCLES + 1)
        for entry in metadata["recorders"]:
            if entry["type"] == "cursor":
                continue
            self.assertEqual(len(entry["sessions"]), self.CYCLES + 1, entry["id"])
            if entry["type"] == "externalDevice":
                self.assertEqual(len(entry["audioSessions"]), self.CYCLES + 1)
        # Threads: the same few in the last sessions as in the first ones.
        early = max(threads[s] for s in range(2, 6))
        self.assertLessEqual(max(threads.values()), early + 12, threads)
        # A pause's metadata writes: as many in the last cycles as in the first ones (each
        # earlier session's record handed on again made one write more per recorder and pause).
        writes = self.writes_per_cycle(recording.log())
        self.assertGreaterEqual(len(writes), self.CYCLES - 1)
        self.assertLessEqual(max(writes[-4:]), 2 * max(writes[1:5]) + 10, writes)


@unittest.skipIf(OLDER, "the current build's file forms: playlists of segments, files listed "
                 "while recording")
class EarlyFullDiskTest(FullDiskCase):
    """The current build onto a disk that fills before the sessions' first media segments: no
    playlist is left at its final name without a media segment, none is listed, and no segment
    is left without its playlist."""

    WINDOW = ("Early", "996633", 120, 120, 320, 240)

    def test_a_disk_full_before_the_first_segment_leaves_no_empty_playlist(self):
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "window", "id": "w", "windowId": self.window_id},
                    {"type": "systemAudio", "id": "sa"},
                    {"type": "microphone", "id": "mic", "deviceId": self.source},
                    {"type": "input", "id": "in", "captureKeyStrokes": True}]
        # The first media segments close 2 s after the start.
        for fill_at in (1.2, 1.8):
            with self.subTest(fill_at=fill_at):
                disk = self.mount_disk("16m", "disk-%s" % fill_at)
                recording = self.record(channels, name="disk-%s/recording" % fill_at)
                folder = recording.folder
                recording.wait_prepared(1)
                recording.signal(signal.SIGCONT)
                recording.wait_started(1)
                time.sleep(fill_at)
                fill_disk(disk)
                # The first segment meets the full disk: the recorder ends the recording.
                ends_within(recording, 15)
                recording.signal(signal.SIGTERM)
                self.assertEqual(recording.exit_code(), 1)
                self.assertIn("No space left on device", recording.error_record()["message"])
                metadata = self.assert_files_whole(folder)
                names = set(os.listdir(folder))
                named = set()
                for playlist in sorted(n for n in names if n.endswith(".m3u8")):
                    init, media = playlist_names(folder, playlist)
                    self.assertTrue(media, playlist + " lists no media segment")
                    named.update(init + media)
                segments = {n for n in names if re.search(r"-\d{4,}\.(mp4|m4s)$", n)}
                self.assertEqual(sorted(segments - named), [], "segments without a playlist")
                for name in listed_files(metadata["recorders"]):
                    if name.endswith(".m3u8"):
                        self.assertIn(name, names)
                recording.kill()


@unittest.skipIf(OLDER, "the older build writes metadata.json once, at the stop")
class KilledRecordingTest(RecorderCase):
    """A display and input recording killed while it records: the "partial" metadata.json names
    the cursor files, which are there, beside the input's entry."""

    def test_the_partial_document_names_the_cursor_files(self):
        channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                    {"type": "input", "id": "in", "captureKeyStrokes": False}]
        recording = self.record(channels)
        recording.wait_prepared(1)
        recording.signal(signal.SIGCONT)
        recording.wait_started(1)
        stop_moving = self.keep_mouse_moving()
        path = os.path.join(recording.folder, "metadata.json")

        def kinds():
            try:
                with open(path) as f:
                    return {entry["type"] for entry in json.load(f)["recorders"]}
            except (OSError, ValueError):
                return set()

        # The input's and the display's first updates are in.
        recording.wait_until(lambda: {"input", "display"} <= kinds(), "input and display listed")
        time.sleep(0.5)
        recording.process.kill()
        recording.process.wait()
        stop_moving()
        with open(path) as f:
            metadata = json.load(f)
        self.assertEqual(metadata["state"], "partial")
        cursors = [e for e in metadata["recorders"] if e["type"] == "cursor"]
        self.assertEqual(len(cursors), 1, [e["type"] for e in metadata["recorders"]])
        self.assertEqual(cursors[0]["id"], "in")
        with open(os.path.join(recording.folder, cursors[0]["cursorsInfoFile"])) as f:
            json.load(f)
        self.assertTrue(os.path.isdir(os.path.join(recording.folder,
                                                   cursors[0]["cursorImagesFolder"])))


class LatePhoneTest(RecorderCase):
    """A phone listed a while after the start (both builds): waited for, checking once a second,
    for seven checks; one listed later refuses the recording with the device error."""

    def test_a_phone_is_waited_for_up_to_the_bound(self):
        for listed_at, recorded in ((3, True), (10, False)):
            with self.subTest(listed_at=listed_at):
                folder = tempfile.mkdtemp(dir=self.dir)
                channels = [{"type": "display", "id": "d", "displayId": self.display_id()},
                            {"type": "externalDevice", "id": "phone", "deviceId": "phone-1"}]
                recording = self.record(channels, name="recording-%d" % listed_at, environment={
                    "STROVEL_SIMULATED_DEVICES": simulated_devices(folder, listed_at)})
                log = recording.log
                if recorded:
                    recording.wait_prepared(1)
                    recording.signal(signal.SIGCONT)
                    recording.wait_started(1)
                    time.sleep(1)
                    recording.signal(signal.SIGTERM)
                    metadata = self.assert_ended_cleanly(recording, 1)
                    entry = next(e for e in metadata["recorders"]
                                 if e["type"] == "externalDevice")
                    self.assertEqual(len(entry["sessions"]), 1)
                    self.assertIn("External device is available.", log())
                    continue
                self.assertEqual(recording.exit_code(), 1)
                self.assertEqual(recording.count("recordingPrepared"), 0)
                record = recording.error_record()
                self.assertEqual(record["type"], "internalError")
                self.assertEqual(record["message"], 'DeviceError.cantFindDevice("phone-1")')
                self.assertEqual(record["errorTitle"],
                                 'internalError: DeviceError.cantFindDevice("phone-1")')
                # The documented bound: seven checks, attempts 0 to 6 of 6, a second apart.
                attempts = re.findall(r"External device unavailable\..*attempt=(\d+)"
                                      r".*maxAttempts=(\d+)", log())
                self.assertEqual(attempts, [(str(a), "6") for a in range(7)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
