# Bjontegaard delta rate of two rate-distortion curves, shared by the H.264 benchmarks.
import math


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def fit_integral(psnr, lrate, lo, hi):
    # Cubic through the points (least squares; exact for four), integrated from lo to hi.
    rows = [[p ** k for k in range(4)] for p in psnr]
    ata = [[sum(r[i] * r[j] for r in rows) for j in range(4)] for i in range(4)]
    atb = [sum(r[i] * y for r, y in zip(rows, lrate)) for i in range(4)]
    c = solve(ata, atb)
    return sum(c[k] * (hi ** (k + 1) - lo ** (k + 1)) / (k + 1) for k in range(4))


def bd_rate(ref, test):
    # Bjontegaard delta rate of test against ref, in percent.
    pr, rr = [x["psnr"] for x in ref], [math.log(x["kbps"]) for x in ref]
    pt, rt = [x["psnr"] for x in test], [math.log(x["kbps"]) for x in test]
    lo, hi = max(min(pr), min(pt)), min(max(pr), max(pt))
    if hi <= lo:
        return float("nan")
    avg = (fit_integral(pt, rt, lo, hi) - fit_integral(pr, rr, lo, hi)) / (hi - lo)
    return (math.exp(avg) - 1) * 100
