# The figures of bench/sensitive-scan/run: speeds and their ratio, then per scene the planted
# items against the scan's detections. Usage: judge.py DIR SCAN_SECONDS YARDSTICK_SECONDS
# SCENE2_SECONDS, with the recordings, the answers and the drawn strips in DIR.
import glob, json, math, sys
dir, scan, yard, scan2 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
frame = 1000 / 30
ms = lambda n: math.floor(n * 1000000 / 30) / 1000

def gray(name, width):
    data = open(f"{dir}/{name}.gray", "rb").read()
    return lambda x, y: data[y * width + x]

# The columns of a planted item's own ink (not its line's): from the end of the text before it to
# the end of the text with it, each drawn alone on a strip.
def item_columns(name, width):
    def last_ink(kind):
        strip = open(f"{dir}/{name}-{kind}.gray", "rb").read()
        dark = [x for x in range(width) if any(strip[y * width + x] < 128 for y in range(60))]
        return dark[-1] + 1 if dark else None
    before, with_item = last_ink("before"), last_ink("with")
    strip = open(f"{dir}/{name}-with.gray", "rb").read()
    first = before if before is not None else min(
        x for x in range(width) if any(strip[y * width + x] < 128 for y in range(60)))
    return first, with_item

# A planted item: kind, text, its frame count, and per frame the frame rows of its ink that show
# (empty when it does not show), and its columns in frame pixels.
def page_item(kind, text, name, page, line, scroll, frames, hidden=lambda n, y: False):
    x0, x1 = item_columns(name, 1500)
    rows = [y for y in range(40 + line * 60 - 5, 40 + line * 60 + 55)
            if min(page(x, y) for x in range(x0, x1)) < 128]
    def shown(n):
        s = scroll(n)
        return [80 + y - s for y in rows if s <= y < s + 980 and not hidden(n, 80 + y - s)]
    return kind, text, frames, shown, (380 + x0, 380 + x1)

def fixed_item(kind, text, name, picture, y0, y1, first, end, frames):
    columns = item_columns(name, 1920)
    rows = [y for y in range(y0, y1) if min(picture(x, y) for x in range(*columns)) < 128]
    return kind, text, frames, lambda n: rows if first <= n < end else [], columns

def cover_at(d, t):
    rect = None
    for k in d["keyframes"]:
        if k["timeMs"] <= t or rect is None:
            rect = k
    return rect

# How the detection's cover at frame n lies over the item's showing ink: 2 when it holds every
# showing ink row and nine tenths of the item's columns, 1 when it meets the ink only in part,
# 0 when it misses it (or the detection is not on at that frame).
def coverage(d, n, rows, columns):
    if not (d["startMs"] <= ms(n) < d["endMs"]) or not d["keyframes"]:
        return 0
    k = cover_at(d, ms(n))
    across = min(columns[1], k["x"] + k["width"]) - max(columns[0], k["x"])
    down = min(max(rows) + 1, k["y"] + k["height"]) - max(min(rows), k["y"])
    if across <= 0 or down <= 0:
        return 0
    holds = k["y"] <= min(rows) and max(rows) < k["y"] + k["height"]
    return 2 if holds and across >= 0.9 * (columns[1] - columns[0]) else 1

def judge(name, answer, planted, texts=None):
    detections = answer["detections"]
    matched = set()
    print(f"{name}:")
    for kind, text, frames, shown, columns in planted:
        showing = [n for n in range(frames) if shown(n)]
        start, end = ms(showing[0]), ms(showing[-1] + 1)
        same = [d for d in detections
                if d["kind"] == kind and d["text"].replace(" ", "") == text.replace(" ", "")]
        good = [d for d in same if abs(d["startMs"] - start) <= frame and abs(d["endMs"] - end) <= frame]
        matched.update(d["id"] for d in good[:1])
        best = [max([coverage(d, n, shown(n), columns) for d in same], default=0) for n in showing]
        spans = ", ".join(f"{d['startMs']}-{d['endMs']}" for d in same) or "not found"
        off = "; ".join(f"start {d['startMs'] - start:+.0f} ms, end {d['endMs'] - end:+.0f} ms"
                        for d in same if d not in good)
        read = "" if texts is None else f"; yardstick: {'read' if text in texts else 'not read'}"
        print(f"  {text:26s} planted {start}-{end} ms; scan: {spans} ms "
              f"({'within a frame' if good else 'MISSED: ' + (off or 'no detection')}); "
              f"frames uncovered: {best.count(0)}, partly covered: {best.count(1)}{read}")
    others = [d for d in detections if d["id"] not in matched]
    for d in others:
        print(f"  other detection: {d['kind']} {d['text']!r} {d['startMs']}-{d['endMs']} ms")
    print(f"  recall:    {len(matched)}/{len(planted)} = {len(matched) / len(planted):.2f}  (goal: 1)")
    print(f"  precision: {len(matched)}/{len(detections)} = "
          f"{len(matched) / max(len(detections), 1):.2f}  (goal: 1)")

answer = json.load(open(f"{dir}/scan.json"))
stats = answer["stats"]
frames = 1800
texts = " ".join(open(p).read() for p in glob.glob(f"{dir}/pngs/*.txt"))
print(f"scan:      {frames / scan:8.1f} source frames/s  ({scan:.1f} s, {stats['decodedFrames']} decoded, "
      f"{stats['sampledFrames']} sampled, {stats['ocrReads']} reads, {stats['refinedEdges']} edges refined)")
print(f"yardstick: {frames / yard:8.1f} source frames/s  ({yard:.1f} s, ffmpeg fps=2 + tesseract, "
      f"{len(glob.glob(dir + '/pngs/*.png'))} pictures)")
print(f"ratio:     {yard / scan:8.2f}  (goal: at least 3)")

page = gray("page", 1500)
# The page input runs at 25 frames a second (ffmpeg's default for a looped picture), so the page
# moves by 4 px at each of its own frames: measured on the recording itself.
scroll = lambda n: min(max(4 * (25 * n // 30) - 2000, 0), 1000)
field = lambda n, y: n >= 1350 and 940 <= y < 1010
judge("scene 1, 60 s: sits, scrolls 1000 px, sits; a dialog; typing", answer, [
    page_item("email", "alice.walker@example.com", "alice", page, 6, scroll, frames),
    page_item("card", "4111 1111 1111 1111", "card", page, 14, scroll, frames),
    page_item("email", "bob.stone@example.net", "bob", page, 30, scroll, frames, field),
    fixed_item("email", "carol@example.org", "carol", gray("dialog", 1920), 500, 580, 1200, 1350,
               frames),
    fixed_item("email", "dave.h@example.com", "dave", gray("typed", 1920), 945, 1005, 1350, 1800,
               frames),
], texts)

answer2 = json.load(open(f"{dir}/scan-scroll.json"))
print(f"scene 2 scan: {480 / scan2:.1f} source frames/s ({scan2:.1f} s, "
      f"{answer2['stats']['refinedEdges']} edges refined)")
page2 = gray("page2", 1500)
scroll2 = lambda n: min(max(3 * (n - 30), 0), 1260)
judge("scene 2, 16 s: a page scrolled by 3 px a frame", answer2, [
    page_item("email", "erin.moss@example.com", "erin", page2, 16, scroll2, 480),
    page_item("card", "5500 0000 0000 0004", "card2", page2, 19, scroll2, 480),
])
