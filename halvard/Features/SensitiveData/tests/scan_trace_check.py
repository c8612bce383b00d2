#!/usr/bin/env python3
"""Runs sensitive_scan_trace on the scan fixtures and checks its JSON against ffprobe's frame
lists and the frames the fixture script drew text at.

Usage: scan_trace_check.py TRACE FIXTURE_DIR"""
import json
import os
import subprocess
import sys

trace, fixtures = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(*args, env=None):
    done = subprocess.run([trace, *args], capture_output=True, text=True, timeout=240, env=env)
    return done.returncode, done.stdout, done.stderr


def scan(name, *flags):
    code, out, err = run(*flags, f"{fixtures}/{name}")
    check(code == 0, f"{name}: exit {code}: {err[-400:]}")
    return json.loads(out)


def frames(name):
    """(presentation ms, is key) of every video frame, in presentation order, from ffprobe."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
         "packet=pts,flags:stream=time_base", "-of", "json", f"{fixtures}/{name}"],
        capture_output=True, text=True, check=True).stdout
    probe = json.loads(out)
    num, den = map(int, probe["streams"][0]["time_base"].split("/"))
    result = [(p["pts"] * num * 1000 / den, "K" in p["flags"]) for p in probe["packets"]]
    return sorted(result)


def ceil_ms(ms):
    whole = int(ms)
    return whole + 1 if ms > whole + 1e-9 else whole


def expected_decoded(name, chunks, reorders):
    """Frames read per chunk: from the key frame at or before the lead-in (from the lead-in
    itself when the reader decodes), up to the chunk's end."""
    times = frames(name)
    total = 0
    for start, end in chunks:
        lead = max(start - 1000, 0)
        first = lead if reorders else max(t for t, key in times if key and t <= lead + 1e-9)
        total += sum(1 for t, _ in times if first - 1e-9 <= t < end)
    return total


def expected_samples(name, chunks, sample_ms=50):
    """Sample times when every frame is delivered (nothing skipped, nothing scrolls): the
    sampling grid of each chunk, and the chunk's last frame."""
    times = [ceil_ms(t) for t, _ in frames(name)]
    result = []
    for start, end in chunks:
        next_ms = start
        inside = [t for t in times if start <= t < end]
        for t in inside:
            if t < next_ms:
                continue
            while next_ms <= t:
                next_ms += sample_ms
            result.append(t)
        if inside and result[-1] != inside[-1]:
            result.append(inside[-1])
    return sorted(result)


def item(report, kind):
    found = [i for i in report["items"] if i["kind"] == kind]
    check(len(found) == 1, f"one {kind} item: {found}")
    return found[0] if found else None


# The page: "user@example.com" from 1000 ms to the end, the card from 2500 ms up to 4500 ms.
for name, reorders in [("text-x264.mp4", False), ("text-bframes.mp4", True),
                       ("text-x265.mp4", True), ("text-hls/recording.m3u8", False)]:
    report = scan(name)
    check(report["durationMs"] == 6000 and report["widthPx"] == 640 and
          report["heightPx"] == 360, f"{name}: facts")
    check(report["chunks"] == [[0, 4000], [4000, 6000]], f"{name}: chunks {report['chunks']}")
    progress = report["progress"]
    check(progress == sorted(progress) and progress[-1] == 1.0 and
          all(abs(p * 100 - round(p * 100)) < 1e-9 for p in progress), f"{name}: {progress}")
    check(report["decodedFrames"] == expected_decoded(name, report["chunks"], reorders),
          f"{name}: decoded {report['decodedFrames']}")
    check(report["skippedFrames"] == 0, f"{name}: libx264/libx265 skip nothing here")
    check(report["sampledTimesMs"] == expected_samples(name, report["chunks"]),
          f"{name}: sampled times")
    check(report["sampledFrames"] == len(report["sampledTimesMs"]), f"{name}: sampled count")
    full = [o for o in report["observations"] if o["region"] == [0, 0, 640, 360]]
    check(report["ocrFullFrameJobs"] == len(full) and
          {0, 4000} <= {o["timeMs"] for o in full}, f"{name}: each chunk reads its first frame")
    check(report["ocrJobs"] == len(report["observations"]), f"{name}: reads")
    times = [(o["timeMs"], o["region"][1]) for o in report["observations"]]
    check(times == sorted(times), f"{name}: observations in time order")
    email = item(report, "email")
    if email:
        check(email["text"] == "user@example.com" and email["endMs"] == 6000 and
              email["endEvidence"] is None, f"{name}: email {email}")
        evidence = email["startEvidence"]
        check(evidence and evidence[0] < 1000 <= evidence[1] and email["startMs"] <= 1000,
              f"{name}: the email's start is bracketed: {email}")
    card = item(report, "card")
    if card:
        start, end = card["startEvidence"], card["endEvidence"]
        check(start and start[0] < 2500 <= start[1], f"{name}: card start {card}")
        check(end and end[0] < 4500 <= end[1] and card["endMs"] == 4500, f"{name}: card end {card}")

# A page scrolling 20 px a frame from 1 s to 2 s: every frame is sampled while it moves fast,
# and the address on it is carried up the frame until it has left it (at about 1.6 s).
scroll = scan("scroll.mp4")
moving = [ceil_ms(t) for t, _ in frames("scroll.mp4") if 1100 <= t <= 2000]
check(set(moving) <= set(scroll["sampledTimesMs"]), "scroll: dense samples while scrolling")
bob = item(scroll, "email")
if bob:
    steps = [(k[0], k[2]) for k in bob["keyframes"] if 1100 <= k[0] <= 1500]
    check(len(steps) >= 10 and all(abs((y0 - y1) - 20) < 0.5 for (_, y0), (_, y1) in
                                   zip(steps, steps[1:])), f"scroll: keyframes {steps}")
    last = bob["keyframes"][-1]
    check(1500 < bob["endMs"] <= 1634 and last[0] == bob["endMs"] and last[2] + last[4] <= 0,
          f"scroll: ends on the first keyframe off the frame: {bob['endMs']} {last}")

# A frame every tenth of a second: exact milliseconds, never one late.
tenths = scan("tenths.mp4", "--scripted-reader")
check(tenths["sampledTimesMs"] == list(range(0, 2000, 100)), f"tenths: {tenths['sampledTimesMs']}")

# One decode worker or eight: the same observations in the same order.
one = scan("text-x264.mp4", "--scripted-reader", "--decode-threads", "1")
eight = scan("text-x264.mp4", "--scripted-reader", "--decode-threads", "8")
check(one["observations"] == eight["observations"] and len(one["observations"]) > 2,
      "1 and 8 decode workers disagree")

# A reader that fails during the scan ends the process with the line and status 1, no answer.
code, out, err = run("--scripted-reader", "--fail-reader-after", "20", f"{fixtures}/text-x264.mp4")
lines = err.strip().splitlines()
check(code == 1 and out == "" and lines and
      lines[-1] == "Sensitive data scan failed: Decoding failed: the reader was made to fail",
      f"reader failure: {code} {out!r} {lines[-2:]}")

# Videos that cannot be scanned are refused before any reading.
for name, message in [
        ("turned.mp4", "Cannot decode {p}: its frames are decoded at 640x360 but shown at 360x640"),
        ("not-a-movie.mp4", "No video track in {p}"),
        ("text-hls/empty.m3u8", "Cannot read {p}: {p} lists no segments")]:
    path = f"{fixtures}/{name}"
    code, out, err = run(path)
    answer = json.loads(out) if out else {}
    check(code == 2 and answer.get("error", "").startswith(message.format(p=path)),
          f"{name}: {code} {answer}")

# A recognizer that cannot start fails the scan before anything is read, never reads nothing.
code, out, err = run(f"{fixtures}/text-x264.mp4", env={**os.environ, "TESSDATA_PREFIX": "/nonexistent"})
answer = json.loads(out) if out else {}
check(code == 2 and answer.get("error", "").startswith("Text recognition cannot start: "),
      f"recognizer that cannot start: {code} {answer}")

sys.exit(1 if failures else 0)
