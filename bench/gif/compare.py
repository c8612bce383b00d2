#!/usr/bin/env python3
"""Compares our GIFs with ffmpeg's at equal PSNR.

Reads lines "name<TAB>kind<TAB>seconds<TAB>bytes<TAB>psnr" (kind "ours" or "ffmpeg") on standard
input. ffmpeg's points make a size-quality curve: its lower envelope (for each PSNR the smallest
file that reaches at least it) is interpolated linearly in log size between neighbouring points.
For each of our files it prints ffmpeg's size at our PSNR (none outside the curve's range), our
size divided by it, and the time of ffmpeg's point nearest in PSNR divided by ours.
"""
import math
import sys

rows = [line.rstrip("\n").split("\t") for line in sys.stdin if line.strip()]
ours = [(n, float(t), int(b), float(q)) for n, k, t, b, q in rows if k == "ours"]
theirs = [(n, float(t), int(b), float(q)) for n, k, t, b, q in rows if k == "ffmpeg"]

# Lower envelope: sorted by PSNR, keep a point only when no point of higher PSNR is smaller.
envelope = []
for point in sorted(theirs, key=lambda p: p[3], reverse=True):
    if not envelope or point[2] < envelope[-1][2]:
        envelope.append(point)
envelope.reverse()  # rising PSNR, rising size


def size_at(psnr):
    if not envelope or psnr < envelope[0][3] or psnr > envelope[-1][3]:
        return None
    for low, high in zip(envelope, envelope[1:]):
        if low[3] <= psnr <= high[3]:
            if high[3] == low[3]:
                return float(low[2])
            f = (psnr - low[3]) / (high[3] - low[3])
            return math.exp(math.log(low[2]) + f * (math.log(high[2]) - math.log(low[2])))
    return float(envelope[0][2])


print("ffmpeg's lower envelope (PSNR dB, bytes): " +
      ", ".join(f"{p[0]} {p[3]:.2f} {p[2]}" for p in envelope))
print(f"{'ours':<40} {'PSNR':>6} {'bytes':>9} {'ffmpeg bytes':>12} {'size ratio':>10} "
      f"{'nearest ffmpeg':<28} {'time ratio':>10}")
for name, seconds, size, psnr in ours:
    theirs_size = size_at(psnr)
    nearest = min(theirs, key=lambda p: abs(p[3] - psnr))
    size_text = "outside" if theirs_size is None else f"{theirs_size:.0f}"
    ratio_text = "-" if theirs_size is None else f"{size / theirs_size:.3f}"
    print(f"{name:<40} {psnr:6.2f} {size:9d} {size_text:>12} {ratio_text:>10} "
          f"{nearest[0]:<28} {nearest[1] / seconds:10.3f}")
