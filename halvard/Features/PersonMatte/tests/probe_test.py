#!/usr/bin/python3
"""Drives person_matte_probe end to end on raw files, checked with numpy."""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

PROBE, MAKE_MODEL = sys.argv[1], sys.argv[2]
W, H = 1024, 576


def run(*args, ok=True):
    result = subprocess.run([PROBE, *map(str, args)], capture_output=True, text=True)
    if ok:
        assert result.returncode == 0, result.stderr
    return result


class Probe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        cls.model = os.path.join(cls.dir, "model")
        subprocess.run([MAKE_MODEL, cls.model, "--shallow"], check=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_locate_lists_programs(self):
        lines = run("locate", self.model).stdout.splitlines()
        names = [line.split(" ", 1)[0] for line in lines]
        self.assertEqual(names, ["backbone", "context", "decoder", "refiner", "shallow"])
        self.assertEqual(lines[2], "decoder " + os.path.join(self.model, "decoder.mlmodelc"))
        missing = run("locate", self.dir, ok=False)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, "No compiled matte program " +
                         os.path.join(self.dir, "backbone.mlmodelc") + "\n")

    def test_bundled_refuses_paths(self):
        for name in ["../model", "a/b", ".."]:
            result = run("bundled", name, ok=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("not a model name", result.stderr)
        result = run("bundled", "absent", ok=False)
        self.assertIn("person-matte/absent next to " + os.path.dirname(os.path.realpath(PROBE)),
                      result.stderr)

    def test_matte_is_the_red_plane_of_the_window(self):
        # 2048x1152: the full planes' 2x2 taps land on texel centres, so each matte byte is
        # the mean red of a 2x2 block (of the window's columns).
        rng = np.random.default_rng(3)
        frame = rng.integers(0, 256, size=(1152, 2048, 4), dtype=np.uint8)
        frame[:, 600:1400, 2] = 255
        frame.tofile(self.path("frame.bgra"))
        for window, cols in [("0,0,1,1", slice(0, 2048)), ("0.25,0,0.5,1", None)]:
            out = self.path("matte.raw")
            run("matte", self.model, window, self.path("frame.bgra"), "2048x1152", out)
            matte = np.fromfile(out, dtype=np.uint8)
            self.assertEqual(matte.size, 589824)
            if cols is None:
                continue
            red = frame[:, cols, 2].astype(np.float64)
            expected = red.reshape(H, 2, W, 2).mean(axis=(1, 3))
            diff = np.abs(matte.reshape(H, W).astype(np.float64) - expected)
            self.assertLessEqual(diff.max(), 1.0)

    def test_composite_keeps_colour_and_refuses_short_mattes(self):
        frame = np.full((360, 640, 4), 80, dtype=np.uint8)
        frame.tofile(self.path("small.bgra"))
        np.full(589824, 255, dtype=np.uint8).tofile(self.path("opaque.raw"))
        out = self.path("composited.bgra")
        run("composite", "0.25,0,0.5,1", self.path("opaque.raw"), self.path("small.bgra"),
            "640x360", out)
        result = np.fromfile(out, dtype=np.uint8).reshape(360, 640, 4)
        self.assertTrue((result[:, :, :3] == 80).all())
        self.assertTrue((result[:, :150, 3] == 0).all())
        self.assertTrue((result[10:350, 200:440, 3] == 255).all())  # away from the edges
        self.assertTrue((result[:, 490:, 3] == 0).all())
        np.full(589823, 255, dtype=np.uint8).tofile(self.path("short.raw"))
        short = run("composite", "0,0,1,1", self.path("short.raw"), self.path("small.bgra"),
                    "640x360", out, ok=False)
        self.assertEqual(short.returncode, 1)
        self.assertEqual(short.stderr,
                         "Cannot prepare the network's input: a matte of 589823 bytes, not 589824\n")
        bad = run("composite", "0,0,0,1", self.path("opaque.raw"), self.path("small.bgra"),
                  "640x360", out, ok=False)
        self.assertEqual(bad.returncode, 1)
        self.assertIn("positive finite width and height", bad.stderr)

    def test_flicker(self):
        n = 589824
        own = np.zeros(n, dtype=np.uint8)
        own[:10] = 255
        zeros = np.zeros(n, dtype=np.uint8)
        guide = np.full(3 * n, 100, dtype=np.uint8)
        moved = guide.copy()
        moved[5] = 121  # 441 > 416 at pixel 5
        for name, data in [("own", own), ("zeros", zeros), ("guide", guide), ("moved", moved)]:
            data.tofile(self.path(name))
        out = self.path("flicker.raw")
        run("flicker", out, self.path("own"), self.path("guide"), "before=" + self.path("zeros"),
            "after=" + self.path("zeros"), "guideBefore=" + self.path("moved"),
            "guideAfter=" + self.path("guide"))
        result = np.fromfile(out, dtype=np.uint8)
        expected = np.zeros(n, dtype=np.uint8)
        expected[5] = 255
        self.assertTrue((result == expected).all())
        run("flicker", out, self.path("own"), self.path("guide"))  # no neighbours: unchanged
        self.assertTrue((np.fromfile(out, dtype=np.uint8) == own).all())
        self.assertEqual(run("flicker", out, self.path("own"), self.path("guide"), "x=y",
                             ok=False).returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
