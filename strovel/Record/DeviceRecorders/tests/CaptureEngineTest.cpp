// The capture engine end to end: capture-probe runs it over a scripted input in real time, and
// the sessions, change files, log and events it leaves are checked with ffprobe, ffmpeg and
// python3's json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <test_support/TempDir.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

using test_support::readFile;
using testing::decodeErrors;
using testing::quote;
using testing::run;
using testing::TempDir;

// Without the environment variable the path is relative, so the tests then have to be started from
// the folder that holds "build".
std::filesystem::path probeBinary() {
  const char* dir = std::getenv("TESSERINE_BINARY_DIR");
  return std::filesystem::path(dir ? dir : "build") / "tests" / "capture-probe";
}

struct ProbeRun {
  int status = 0;
  std::string out;  // standard output
  std::string err;
  std::string log;
};

// Runs the probe to its end and gathers what it left. The script and error files lie beside the
// recording folder and take its name, so "rec" gives rec.json and rec.err, and the folder itself
// is left to the probe.
ProbeRun runProbe(const std::filesystem::path& folder, const std::string& script) {
  const auto scriptFile = folder.parent_path() / (folder.filename().string() + ".json");
  // The unnamed stream is closed at the end of this statement, so the script is fully on disk
  // before the shell opens it.
  std::ofstream(scriptFile) << script;
  const auto errFile = folder.parent_path() / (folder.filename().string() + ".err");
  ProbeRun r;
  // The encoders' own lines go to standard error too; they are kept apart from the events.
  r.out = run("{ " + quote(probeBinary()) + " " + quote(folder) + " < " + quote(scriptFile) +
                  " 2> " + quote(errFile) + "; }",
              &r.status);
  // Read only now, after run() has returned, when the probe has written all it had to say.
  r.err = readFile(errFile);
  r.log = readFile(folder / "strovel.log");
  return r;
}

// The probe run once per script, all side by side (each case waits out its own timeouts),
// each into the folder "rec" of a temporary folder of its own.
class SideBySideRuns {
 public:
  // All folders are made before the first run starts, so no path changes while a probe is using
  // it.
  explicit SideBySideRuns(const std::vector<std::string>& scripts) : dirs_(scripts.size()) {
    for (size_t i = 0; i < scripts.size(); ++i) {
      // std::launch::async forces a thread for each run; the default policy could put a run off
      // until get() and so run them one after another. The folder and script are copied into the
      // task, so the caller's vector need not outlive this call.
      runs_.push_back(std::async(std::launch::async, runProbe, folder(i), scripts[i]));
    }
  }
  std::filesystem::path folder(size_t i) const { return dirs_[i].path() / "rec"; }
  // Blocks until run i has ended. A future gives its value once, so call this only once for each
  // index.
  ProbeRun result(size_t i) { return runs_[i].get(); }

 private:
  // Declared before runs_ and so destroyed after it. Destroying a future from std::async waits for
  // its task, so no folder is removed while a probe still writes to it, even when a test returns
  // early.
  std::vector<TempDir> dirs_;
  std::vector<std::future<ProbeRun>> runs_;
};

// One field of each line of the probe's output, through python3's json.
std::vector<std::string> field(const std::string& lines, const std::string& expression) {
  TempDir dir;
  std::ofstream(dir.path() / "lines") << lines;
  const std::string out =
      run("python3 -c 'import json,sys\nfor l in open(sys.argv[1]):\n d = "
          "json.loads(l)\n print(" +
          expression + ")' " + quote(dir.path() / "lines"));
  std::vector<std::string> values;
  std::stringstream in(out);
  // Empty input makes no output and so an empty vector. An empty value still gives its own empty
  // string, which keeps the results in step with the input lines.
  for (std::string line; std::getline(in, line);) values.push_back(line);
  return values;
}

// Counts matches that do not overlap, anywhere in the text, so a line with two matches counts
// twice.
int countMatches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(CaptureEngine, FailedSetUpsReportTheirErrorRecord) {
  struct Case {
    const char* name;
    std::string script;
    std::string type;
    std::string message;
    std::string userMessage;  // "None" without one
  };
  // Used by three cases. Only the first of them names firstFrameTimeoutUserMessage; the others
  // leave it out and expect the same text.
  const std::string camera =
      "Cannot record your camera. If this error persists, try a different "
      "camera or disabling camera recording.";
  // The cases cover a start that blocks, inputs that send no frame or send it too late, and frames
  // 5 ms apart. That last spacing is fatal only with isElgatoCamLink4K set: the clock test below
  // uses the same interval and gets just a warning.
  const std::vector<Case> cases = {
      {"a start that blocks for 4 s",
       R"({"id":"cam","startDelay":4,"firstFrameTimeoutUserMessage":"noFramesWebcamTryDifferentCamera","segments":[{"seconds":2}]})",
       "internalError", "Timeout waiting for AVCaptureSession.startRunning: cam", camera},
      {"a camera that sends nothing", R"({"id":"cam","segments":[]})", "internalError",
       "Timeout waiting for frame CaptureHelper: cam", camera},
      {"a Continuity Camera that sends nothing",
       R"({"id":"phone","isContinuityCamera":true,"firstFrameTimeoutUserMessage":"noFramesContinuityCameraTryDifferentCamera","segments":[]})",
       "internalError", "Timeout waiting for frame Continuity Camera: phone",
       "Cannot record your Continuity Camera. If this error persists, try a different camera."},
      {"frames coming late after the frame wait gave up",
       R"({"id":"cam","segments":[{"seconds":5.5,"stall":true},{"seconds":1.5}]})", "internalError",
       "Timeout waiting for frame CaptureHelper: cam", camera},
      {"an Elgato Cam Link 4K whose frames come closer than their duration",
       R"({"id":"cam","isElgatoCamLink4K":true,"segments":[{"seconds":3,"interval":0.005}]})",
       "uncaughtError",
       "Error Domain=strovel::DeviceError Code=1 \"DeviceError.unexpectedFramerate\"", "None"},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) scripts.push_back(c.script);
  // Every probe is started here, before any result is read, so the test takes about as long as its
  // slowest case.
  SideBySideRuns probes(scripts);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ProbeRun r = probes.result(i);
    EXPECT_NE(r.status, 0) << c.name;
    TempDir lines;
    std::ofstream(lines.path() / "err.json") << r.err;
    // Prints type, message, title and user message in that order. The first three keys must exist,
    // or python stops and the comparison fails; get() prints "None" when the user message is
    // missing.
    const std::string record =
        run("python3 -c 'import json,sys\nd = json.load(open(sys.argv[1]))\nprint(d[\"type\"]); "
            "print(d[\"message\"]); print(d[\"errorTitle\"]); print(d.get(\"userMessage\"))' " +
            quote(lines.path() / "err.json"));
    // An internalError has a title built from its message, which is checked in full. For other
    // types this is empty, so only type and message are compared at the start of the record.
    const std::string title =
        c.type == "internalError" ? "internalError: " + c.message + "\n" : std::string();
    EXPECT_TRUE(record.starts_with(c.type + "\n" + c.message + "\n" + title)) << c.name << "\n"
                                                                              << record;
    // The leading newline makes the user message match as a whole line, not as the tail of a
    // longer one.
    EXPECT_TRUE(record.ends_with("\n" + c.userMessage + "\n")) << c.name << "\n" << record;
    // Clean-up after the failure stopped the input.
    EXPECT_NE(r.log.find("Stopped AVCaptureSession."), std::string::npos) << c.name;
  }
}

TEST(CaptureEngine, FramesThatCannotBeTurnedOrWereDroppedAreBridgedByRepeats) {
  TempDir dir;
  const auto folder = dir.path() / "rec";
  // The script sends 1.5 s at 640x360, 1.5 s at 320x180, 0.5 s of dropped frames and 1.5 s at the
  // first size again. The session ends at 3.5 s on the script's scale, so it spans both
  // disturbances.
  const ProbeRun r = runProbe(
      folder,
      R"({"id":"dev","dynamicVideoSize":true,"segments":[{"seconds":1.5,"width":640,"height":360},{"seconds":1.5,"width":320,"height":180},{"seconds":0.5,"width":640,"height":360,"dropped":true},{"seconds":1.5,"width":640,"height":360}],"sessions":[[0,3.5]]})");
  // Fatal, because the checks below read files that a failed run may not have left.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto playlist = folder / "dev-0.m3u8";
  EXPECT_EQ(decodeErrors(playlist), "");
  const std::string sizes =
      run("ffprobe -v error -select_streams v:0 -show_entries frame=width,height -of csv=p=0 " +
          quote(playlist));
  // The first pattern counts frames of whatever size and the second those of 640x360. Equal counts
  // mean that no frame of the smaller size reached the file.
  EXPECT_EQ(countMatches(sizes, "\\d+,\\d+"), countMatches(sizes, "640,360")) << sizes;
  EXPECT_EQ(testing::countFrames(playlist), testing::picturesInMovie(r.log, "dev-0"))
      << testing::completionLine(r.log, "dev-0");
  // The floors leave room for frames outside the session: at 30 frames a second 1.5 s would hold
  // 45 frames and 0.5 s would hold 15, against 40 and 10 asked for here.
  EXPECT_GE(countMatches(r.log, "\\] Cannot rotate CMSampleBuffer error="), 40);
  EXPECT_GE(countMatches(r.log, "Repeating capture frame\\."), 1);
  EXPECT_GE(countMatches(r.log, "Dropped sample buffer\\..* droppedFrameReason=FrameWasLate"), 10);
  EXPECT_NE(r.log.find("Camera recovered from starvation."), std::string::npos);
}

TEST(CaptureEngine, NumberedSessionsDecodeFromTheirStartAndTheSecondIsFedTheRing) {
  TempDir dir;
  const auto folder = dir.path() / "rec";
  // One input of 6 s feeds two sessions of 1.5 s with half a second between them, so the second
  // begins while the input is already running.
  const ProbeRun r = runProbe(
      folder,
      R"({"id":"cam","segments":[{"seconds":6,"width":320,"height":180,"fps":30}],"sessions":[[0,1.5],[2,3.5]]})");
  ASSERT_EQ(r.status, 0) << r.err;
  // Both sessions last exactly 1500 ms, and neither names a change file, as this script does not
  // set dynamicVideoSize.
  EXPECT_EQ(
      field(r.out, "d[\"k\"], d[\"outputFilename\"], d[\"durationMs\"], \"changesFilename\" in d"),
      (std::vector<std::string>{"0 cam-0.m3u8 1500 False", "1 cam-1.m3u8 1500 False"}));
  for (const char* id : {"cam-0", "cam-1"}) {
    const auto playlist = folder / (std::string(id) + ".m3u8");
    EXPECT_EQ(decodeErrors(playlist), "") << id;
    // "320\n180" is seven characters long, so the cut drops whatever the probe prints after the
    // height.
    EXPECT_EQ(testing::probe(playlist, "stream=width,height", "v:0").substr(0, 7), "320\n180")
        << id;
    // Every frame the writer took is in the file, but the one that closes the session (and the
    // writer's own repeats at segment ends with them).
    EXPECT_EQ(testing::countFrames(playlist), testing::picturesInMovie(r.log, id))
        << testing::completionLine(r.log, id);
    EXPECT_NE(r.log.find("[SessionWriter: " + std::string(id) +
                         "] Completed recording, "
                         "returning metadata. framesLost=0 "),
              std::string::npos);
    // 1.5 s at 30 frames a second is 45 frames; one fewer is accepted, as the session's edges need
    // not fall on a frame.
    EXPECT_GE(testing::framesWritten(r.log, id), 44) << id;
  }
  // Once for each session: the second is filled from the buffer just as the first is.
  EXPECT_EQ(countMatches(r.log,
                         "\\[CaptureHelper: cam\\] Processed initial samples from buffer\\. "
                         "bufferCount=3"),
            2);
  // The first frame of each session was a replayed one, stamped before the session began.
  const auto starts = field(r.out, "d[\"startTime\"]");
  // Fatal, because both elements are read next. Only the difference is compared, since the start
  // times share an unknown offset: the sessions begin at 0 and 2 s, so it is 2.0.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NEAR(std::stod(starts[1]) - std::stod(starts[0]), 2.0, 1e-6);
}

TEST(CaptureEngine, ATurnedDeviceIsTurnedBackAndTheTurnIsRecorded) {
  struct Case {
    const char* turn;
    const char* animation;
  };
  // The two turns record side by side, each checked on its own thread.
  auto check = [](const Case& c) {
    TempDir dir;
    const auto folder = dir.path() / "rec";
    const auto changes = folder / "dev-0-changes.json";
    // The change file is read while the probe runs: it parses after every commit.
    std::atomic<bool> done = false;
    // Plain integers are enough: only the watcher thread writes them, and they are read after
    // join().
    int snapshots = 0, unparsable = 0;
    std::thread watcher([&] {
      while (!done.load()) {
        // With an error code, exists() returns false instead of throwing on a file system error.
        // An exception leaving this thread would end the whole test program.
        std::error_code error;
        if (std::filesystem::exists(changes, error)) {
          ++snapshots;
          if (run("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + quote(changes))
                  .size() != 0) {
            ++unparsable;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The picture goes from 640x360 to 360x640 after 2.5 s, as when a device is turned by a
    // quarter. The session's 3 s end after that change.
    const ProbeRun r = runProbe(
        folder,
        std::string(
            R"({"id":"dev","dynamicVideoSize":true,"segments":[{"seconds":2.5,"width":640,"height":360,"fps":30},{"seconds":2,"width":360,"height":640,"fps":30,"turn":")") +
            c.turn + R"("}],"sessions":[[0,3]]})");
    // The watcher must be stopped and joined before the first ASSERT. A failed ASSERT returns from
    // this lambda, and destroying a thread that can still be joined ends the program.
    done = true;
    watcher.join();
    ASSERT_EQ(r.status, 0) << r.err;
    // How many reads fit in the run depends on the machine's load; a few always do.
    EXPECT_GE(snapshots, 2);
    EXPECT_EQ(unparsable, 0);
    EXPECT_EQ(field(r.out, "d[\"changesFilename\"]"),
              std::vector<std::string>{"dev-0-changes.json"});
    const auto playlist = folder / "dev-0.m3u8";
    EXPECT_EQ(decodeErrors(playlist), "");
    // Every decoded frame has the first frame's size.
    const std::string sizes =
        run("ffprobe -v error -select_streams v:0 -show_entries frame=width,height -of csv=p=0 " +
            quote(playlist));
    // Also used to pick the last frame, number decoded - 1, for the comparison with the first one.
    const int decoded = countMatches(sizes, "640,360");
    EXPECT_GT(decoded, 60) << sizes;
    EXPECT_EQ(countMatches(sizes, "\\d+,\\d+"), countMatches(sizes, "640,360")) << sizes;
    // Turned frames are turned a quarter turn counter-clockwise: a picture the device turned
    // clockwise stands upright again (the last frame looks like the first), one turned the
    // other way stands on its head (the last frame looks like the first read backwards).
    const std::string differences =
        run("ffmpeg -nostdin -v error -i " + quote(playlist) + " -vf \"select='eq(n,0)+eq(n," +
            std::to_string(decoded - 1) +
            ")'\" -vsync 0 -f rawvideo -pix_fmt gray - | python3 -c "
            "'import sys; b = sys.stdin.buffer.read(); n = len(b) // 2; "
            "print(sum(abs(b[i] - b[n + i]) for i in range(n)) / n, "
            "sum(abs(b[n - 1 - i] - b[n + i]) for i in range(n)) / n)'");
    // Both numbers are mean differences per pixel, in grey levels from 0 to 255, between the first
    // and the last frame. The first compares them pixel by pixel, the second reads the first frame
    // from its end, which equals turning it by half a turn.
    double upright = 0, onItsHead = 0;
    std::stringstream(differences) >> upright >> onItsHead;
    const bool clockwise = std::string(c.turn) == "clockwise";
    // The direction of the turn decides which number must be small. Below 4 leaves room for coding
    // losses, and above 20 for the other one shows that the picture is not so even that both ways
    // would match.
    EXPECT_LT(clockwise ? upright : onItsHead, 4.0) << differences;
    EXPECT_GT(clockwise ? onItsHead : upright, 20.0) << differences;

    // Prints one line for each change: angle, animation and process time.
    const std::string items =
        run("python3 -c 'import json,sys\nfor i in json.load(open(sys.argv[1])): "
            "print(int(i[\"videoRotationAngleForHorizontalLevel\"]), i[\"animation\"], "
            "i[\"processTimeStartMs\"])' " +
            quote(changes));
    std::stringstream in(items);
    // Reads the first two changes. If one is missing, its strings stay empty and the comparison
    // below fails.
    std::string a0, n0, a1, n1;
    double t0 = 0, t1 = 0;
    in >> a0 >> n0 >> t0 >> a1 >> n1 >> t1;
    // The angle goes from 0 to 90 for both turns, so the animation is the only value here that
    // tells their directions apart.
    EXPECT_EQ(a0 + " " + n0 + " " + a1 + " " + n1, std::string("0 instant 90 ") + c.animation)
        << items;
    // The first turned frame came 2.5 s into the script; the session began after set-up.
    EXPECT_GT(t1, t0 + 500) << items;
    EXPECT_EQ(countMatches(r.log, "Cannot rotate"), 0);
  };
  // The case is copied into the task, so the lambda's reference stays valid on the other thread.
  // The second turn runs on this thread meanwhile, and get() then waits for the first and passes
  // on an exception it may have thrown.
  auto clockwise = std::async(std::launch::async, check, Case{"clockwise", "clockwise"});
  check(Case{"counterClockwise", "counterClockwise"});
  clockwise.get();
}

TEST(CaptureEngine, AStallIsBridgedByRepeatsAndItsEndLogged) {
  TempDir dir;
  const auto folder = dir.path() / "rec";
  // 2 s of frames, a stall of 2.5 s and 1.5 s of frames again. The session ends at 4.5 s on the
  // script's scale, where the stall does too, so its file depends on repeats for more than half of
  // its length.
  const ProbeRun r = runProbe(
      folder,
      R"({"id":"cam","segments":[{"seconds":2,"width":320,"height":180},{"seconds":2.5,"stall":true},{"seconds":1.5,"width":320,"height":180}],"sessions":[[0,4.5]]})");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto playlist = folder / "cam-0.m3u8";
  EXPECT_EQ(decodeErrors(playlist), "");
  EXPECT_EQ(testing::countFrames(playlist), testing::picturesInMovie(r.log, "cam-0"))
      << testing::completionLine(r.log, "cam-0");
  // The stall does not shorten the recording: the duration is still the full 4.5 s that was asked
  // for.
  EXPECT_EQ(field(r.out, "d[\"durationMs\"]"), std::vector<std::string>{"4500"});
  // The stall is bridged a second and two seconds in; a loaded machine may add a repeat a
  // second into a late frame elsewhere, never one two seconds in.
  EXPECT_GE(countMatches(r.log, "Repeating capture frame\\. after=1\\."), 1);
  // A gap of 2.5 s passes the two second mark once and ends before the third.
  EXPECT_EQ(countMatches(r.log, "Repeating capture frame\\. after=2\\."), 1);
  std::smatch m;
  // The match holds iterators into r.log, so the log has to stay unchanged while m is in use.
  // Fatal on no match, because m[1] is read next.
  ASSERT_TRUE(std::regex_search(
      r.log, m, std::regex("Camera recovered from starvation\\. gapDuration=(\\d+\\.\\d{3})s")))
      << r.log;
  EXPECT_NEAR(std::stod(m[1]), 2.5, 0.3);
}

TEST(CaptureEngine, ClocksThatCannotBeTrustedAreReplacedByHostTime) {
  struct Case {
    const char* clock;
    const char* finding;
  };
  // The first two clocks have to be given up for different reasons, and the third is the control
  // that keeps its own times.
  for (const Case& c :
       {Case{"frozen", "Synchronization clock time isn't increasing."},
        Case{"none", "No synchronization clock available."},
        Case{"trusted", "Validated synchronisation clock, will use clock times."}}) {
    TempDir dir;
    const auto folder = dir.path() / "rec";
    const ProbeRun r = runProbe(
        folder,
        std::string(R"({"id":"cam","clock":")") + c.clock +
            R"(","segments":[{"seconds":4,"width":320,"height":180,"interval":0.005}],"sessions":[[0,1]]})");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find(c.finding), std::string::npos) << c.clock;
    const bool trusted = std::string(c.clock) == "trusted";
    // Compares two truths: the line about waiting again must be in the log for the two rejected
    // clocks and must be missing for the trusted one.
    EXPECT_EQ(r.log.find("Waiting again for ring buffer to have two frames") != std::string::npos,
              !trusted)
        << c.clock;
    // Frames 5 ms apart with a duration of 1/30 s: a warning, not a failure.
    EXPECT_NE(
        r.log.find("Frame duration not as expected, this might result in corrupt recordings."),
        std::string::npos);
    EXPECT_EQ(decodeErrors(folder / "cam-0.m3u8"), "") << c.clock;
  }
}

TEST(CaptureEngine, SilenceInCapturedSound) {
  struct Case {
    const char* name;
    const char* segments;
    std::vector<std::string> events;  // "<silence> <kind> <durationMs rounded to 100 ms>"
  };
  // The middle case stays below the detector's one second threshold and must make no event. The
  // other two show that zeros and missing samples are reported as different kinds.
  const std::vector<Case> cases = {
      {"zeros for 1.5 s between tones",
       R"([{"seconds":1.5},{"seconds":1.5,"zero":true},{"seconds":3}])",
       {"started pureZero -", "resumed pureZero 1500"}},
      {"zeros for 0.9 s", R"([{"seconds":1.5},{"seconds":0.9,"zero":true},{"seconds":3}])", {}},
      {"a 2 s stall",
       R"([{"seconds":1.5},{"seconds":2,"stall":true},{"seconds":3}])",
       {"started noSamples -", "resumed noSamples 2000"}},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) {
    // The segments are put between two fixed parts, so the cases differ only in their sound. Each
    // session is 2.8 s long, shorter than its input.
    scripts.push_back(
        std::string(R"({"id":"mic","mediaType":"audio","silenceDetector":true,"segments":)") +
        c.segments + R"(,"sessions":[[0,2.8]]})");
  }
  SideBySideRuns probes(scripts);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto folder = probes.folder(i);
    const ProbeRun r = probes.result(i);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    // The output holds session lines as well as silence events. The expression turns a line
    // without "silence" into an empty string, and the loop leaves those out.
    std::vector<std::string> silences;
    // A started event has no duration and shows "-". The others are rounded to 100 ms to take up
    // timing noise: 1460 / 100 rounds to 15 and gives 1500.
    for (const auto& line :
         field(r.out,
               "(d[\"silence\"] + \" \" + d[\"kind\"] + \" \" + (str(round(d[\"durationMs\"] / "
               "100) * 100) if \"durationMs\" in d else \"-\")) if \"silence\" in d else \"\"")) {
      if (!line.empty()) silences.push_back(line);
    }
    // Compares the whole list, so an additional or repeated event fails the case as much as a
    // missing one.
    EXPECT_EQ(silences, c.events) << c.name << "\n" << r.out;
    EXPECT_EQ(decodeErrors(folder / "mic-0.m3u8"), "") << c.name;
    EXPECT_NE(r.log.find("Microphone mode at capture start. activeMicrophoneMode=standard "
                         "preferredMicrophoneMode=standard"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace strovel
