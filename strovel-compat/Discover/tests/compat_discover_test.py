#!/usr/bin/python3
# `strovel-compat discover` against a private PulseAudio daemon, Xvfb and simulation files:
# the older document (no "isActive", never "externalDevicesError") and its log lines.
import json
import os
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ["TESSERINE_BINARY_DIR"]


def state(name, key):
    with open(os.path.join(os.environ[name], key)) as f:
        return f.read().strip()


# The fixture starts its display again first if its server has ended since it was started.
subprocess.run(["/bin/sh", os.path.join(os.environ["TESSERINE_SOURCE_DIR"],
                                        "tests/fixtures/x11/xvfb-fixture.sh"), "revive",
                os.environ["STROVEL_X11_STATE"]], check=True)

ENV = dict(os.environ, PULSE_SERVER=state("STROVEL_PULSE_STATE", "server"),
           DISPLAY=state("STROVEL_X11_STATE", "display"))


class CompatDiscoverTest(unittest.TestCase):
    def discover(self, folder, simulation, once=True):
        path = os.path.join(folder, "simulation.json")
        with open(path, "w") as f:
            json.dump(simulation, f)
        log = os.path.join(folder, "discover.log")
        env = dict(ENV, STROVEL_SIMULATED_DEVICES=path)
        command = [BINARY + "/bin/strovel-compat", "discover", "--log-file-path", log]
        if once:
            out = subprocess.run(command + ["--once"], env=env, capture_output=True,
                                 timeout=60, check=True).stdout
            with open(log) as f:
                return json.loads(out), f.read()
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE)
        try:
            first = json.loads(process.stdout.readline())
            # The log lines reach the file on the logger's own thread, each forced to disk, and
            # may come after the first document: wait for the DAL step's outcome before the stop
            # (a stop ends the process at once, as it does for the application).
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                with open(log) as f:
                    text = f.read()
                if "DAL devices enabled." in text or "Failed to enable DAL enable" in text:
                    break
                time.sleep(0.01)
        finally:
            process.terminate()
            process.wait(30)
        with open(log) as f:
            return first, f.read()

    def cameras(self, folder):
        nodes = []
        for name in ("b", "a"):
            node = os.path.join(folder, "video-" + name)
            open(node, "w").close()
            nodes.append({"uniqueID": "cam-" + name, "name": name.upper(), "node": node})
        return nodes

    def test_refused_dal_leaves_no_trace_in_the_document(self):
        with tempfile.TemporaryDirectory() as folder:
            cameras = self.cameras(folder)
            # A camera held open by another process would be "active" in the newer document.
            with open(cameras[0]["node"]) as held:
                document, log = self.discover(folder, {"enableDALStatus": -50,
                                                       "cameras": cameras})
            self.assertEqual(sorted(document),
                             ["cameras", "displays", "externalDevices", "microphones", "strovel"])
            self.assertIs(document["strovel"], True)
            self.assertEqual([c["name"] for c in document["cameras"]], ["A", "B"])
            for camera in document["cameras"]:
                self.assertEqual(sorted(camera), ["deviceID", "isDefault", "name"])
            self.assertTrue(document["displays"])
            self.assertIn("Failed to enable DAL enable", log)
            self.assertNotIn("DAL devices enabled.", log)

    def test_allowed_dal_is_logged_and_updates_are_compact(self):
        with tempfile.TemporaryDirectory() as folder:
            document, log = self.discover(folder, {"cameras": self.cameras(folder)}, once=False)
            self.assertNotIn("externalDevicesError", document)
            self.assertEqual(len(document["cameras"]), 2)
            self.assertIn("DAL devices enabled.", log)
            self.assertNotIn("Failed to enable DAL enable", log)


if __name__ == "__main__":
    unittest.main()
