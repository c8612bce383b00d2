#!/usr/bin/env python3
"""Runs sensitive_text_probe as a client would and checks its JSON with python's own parser."""
import json
import os
import subprocess
import sys
import tempfile

PROBE = sys.argv[1]
failures = []


def probe(*args):
    out = subprocess.run([PROBE, *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}: got {got!r}, expected {expected!r}")


check("ranges", probe("ranges", "mail a@example.com card 4111 1111 1111 1111"),
      [["card", 1, "4111 1111 1111 1111"], ["email", 2, "a@example.com"]])
check("ranges with a phrase", probe("ranges", "see a(b and x.y", "a(b", "x.y"),
      [["custom", 0, "a(b"], ["custom", 0, "x.y"]])
check("literal phrase", probe("ranges", "see ab and xzy", "a(b", "x.y"), [])
check("candidate", probe("candidate", "the acme store", "Acme Widget"), True)
check("not a candidate", probe("candidate", "the store"), False)
check("key", probe("key", "O-l5 B"), "0158")

with tempfile.TemporaryDirectory() as tmp:
    png = os.path.join(tmp, "page.png")
    subprocess.run(["/usr/bin/convert", "-size", "700x70", "xc:white", "-font", "DejaVu-Sans",
                    "-pointsize", "24", "-fill", "black", "-annotate", "+10+40",
                    "Mail jane@example.com now", png], check=True)
    read = probe("read", png, "100", "200")
    emails = [f for f in read["findings"] if f["kind"] == "email"]
    check("read finds the address", [f["text"] for f in emails], ["jane@example.com"])
    if emails:
        x, y, w, h = emails[0]["rect"]
        if not (100 < x < 300 and 200 < y < 270 and w > 50 and h > 10):
            failures.append(f"read: rect {emails[0]['rect']} is not over the address")
    check("read lines", read["lines"][0]["text"] if read["lines"] else None,
          "Mail jane@example.com now")

    # A page and the same page moved up by 16 rows: every stripe with text measures 128.
    page = os.path.join(tmp, "tall.pgm")
    cmd = ["/usr/bin/convert", "-size", "320x600", "xc:white", "-font", "DejaVu-Sans",
           "-pointsize", "14", "-fill", "black"]
    for i in range(20):
        cmd += ["-annotate", f"+4+{20 + 27 * i + (7 * i) % 13}",
                f"Row {i * 37 % 100} text words here {i}"]
    subprocess.run(cmd + [page], check=True)
    first = os.path.join(tmp, "first.pgm")
    second = os.path.join(tmp, "second.pgm")
    subprocess.run(["/usr/bin/convert", page, "-crop", "320x400+0+60", "+repage", "-depth", "8", first],
                   check=True)
    subprocess.run(["/usr/bin/convert", page, "-crop", "320x400+0+76", "+repage", "-depth", "8", second],
                   check=True)
    tiles = probe("tiles", first, second)
    moving = [s for s in tiles["shifts"] if s != 0]
    if len(moving) < 4 or any(abs(s - 128) > 4 for s in moving):
        failures.append(f"tiles: shifts {tiles['shifts']}")
    if not tiles["changed"]:
        failures.append("tiles: no changed tile")
    same = probe("tiles", first, first)
    check("tiles of one image", same, {"shifts": [0] * 8, "changed": []})

bad = subprocess.run([PROBE, "tiles", "/nonexistent.pgm", "/nonexistent.pgm"],
                     capture_output=True, text=True)
if bad.returncode == 0 or "PGM" not in bad.stderr:
    failures.append(f"a missing file: status {bad.returncode}, {bad.stderr!r}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
