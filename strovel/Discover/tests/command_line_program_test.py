#!/usr/bin/python3
# The two programs of each recorder build: bin/<name> lists and crashes by itself without loading
# the media stack, and becomes libexec/<name>/<name>, the whole program, for `record`.
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ["TESSERINE_BINARY_DIR"]
BUILDS = ["strovel", "strovel-compat"]
# Libraries of the media stack and of the recorders alone.
MEDIA = ["libavcodec", "libavformat", "libavutil", "libswscale", "libswresample", "libyuv",
         "libx264", "librsvg", "libcairo", "librubberband", "libatspi", "libxkbcommon"]


def command_line(name):
    return os.path.join(BINARY, "bin", name)


def whole(name):
    return os.path.join(BINARY, "libexec", name, name)


def loaded(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


class CommandLineProgramTest(unittest.TestCase):
    def test_the_command_line_loads_none_of_the_media_stack(self):
        for name in BUILDS:
            with self.subTest(name=name):
                listing = loaded(command_line(name))
                self.assertEqual([l for l in listing if l.split(".so")[0] in MEDIA], [])
                # The whole program does load them: the check sees what it looks for.
                self.assertIn("libavcodec", [l.split(".so")[0] for l in loaded(whole(name))])

    def test_both_programs_tell_the_same_command_line(self):
        for name in BUILDS:
            for arguments in (["--help"], ["--version"], ["discover", "--help"],
                              ["record", "--help"], ["record", "--log-level", "loud"]):
                with self.subTest(name=name, arguments=arguments):
                    ours, theirs = (subprocess.run([program] + arguments, capture_output=True,
                                                   timeout=60)
                                    for program in (command_line(name), whole(name)))
                    self.assertEqual((ours.returncode, ours.stdout, ours.stderr),
                                     (theirs.returncode, theirs.stdout, theirs.stderr))

    def test_record_becomes_the_whole_program_in_the_same_process(self):
        for name in BUILDS:
            with self.subTest(name=name):
                process = subprocess.Popen([command_line(name), "record"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    # The whole program waits for its configuration on standard input.
                    deadline = time.monotonic() + 60
                    while os.readlink("/proc/%d/exe" % process.pid) != whole(name):
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.01)
                    with open("/proc/%d/comm" % process.pid) as f:
                        self.assertEqual(f.read().strip(), name[:15])
                    out, err = process.communicate(b"{}", timeout=60)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(process.returncode, 1)
                self.assertEqual(json.loads(err.splitlines()[-1])["type"], "invalidConfiguration")

    def test_record_without_the_whole_program_ends_with_the_error_record(self):
        for name in BUILDS:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                os.mkdir(os.path.join(folder, "bin"))
                program = shutil.copy(command_line(name), os.path.join(folder, "bin"))
                result = subprocess.run([program, "record"], input=b"{}", capture_output=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 1)
                record = json.loads(result.stderr.splitlines()[-1])
                self.assertEqual(record["type"], "internalError")
                self.assertEqual(record["message"],
                                 "Unable to start the recorder program %s: No such file or "
                                 "directory" % os.path.join(folder, "libexec", name, name))


if __name__ == "__main__":
    unittest.main()
