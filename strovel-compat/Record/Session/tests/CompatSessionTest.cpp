// The older session writer, the session records read back from finished files, the abort that
// is reported once, and the conductor listing a recorder that lost only some sessions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/SessionBoundedRetimerError.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/compat/Conductor.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/OlderSessionWriter.h>
#include <strovel/compat/RecorderAbort.h>
#include <strovel/compat/SessionRecords.h>

#include "SessionTestSupport.h"

namespace strovel::compat {
namespace {

namespace media = platform::media;
using media::MediaTime;
using strovel::testing::LogSink;
using strovel::testing::TempDir;

// The session's bounds in capture seconds. The tests feed samples beyond them, and the expected
// length of 2 s is their difference.
constexpr double kFrom = 100.0;
constexpr double kUntil = 102.0;

// Shared setup for the writer tests: a temporary folder, a log sink and one two-second session
// used by each writer made here. `sink` has to stay declared before `logger`, whose initialiser
// reads it.
struct Writers {
  TempDir dir;
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  platform::log::Logger logger = strovel::testing::makeLogger(sink);
  std::shared_ptr<Session> session = std::make_shared<Session>(kFrom, kUntil);

  // Passes no RecorderAbort, so a writer's abort would go to the global handler. The unbounded
  // backpressure buffer is on for audio only.
  std::shared_ptr<SessionWriter> make(const std::string& id, AssetWriterSettings settings) {
    return makeOlderSessionWriter(id, session, settings.mediaType == media::MediaType::audio, true,
                                  std::move(settings), dir.path(), nullptr, logger);
  }
  // Waits until the writer's input takes more data, for at most 20000 sleeps of 100 microseconds,
  // at least 2 s in total. It then returns either way, so an input that never becomes ready cannot
  // hang the test here.
  static void pace(SessionWriter& writer) {
    for (int i = 0; i < 20000 && !writer.assetWriterInput().isReadyForMoreMediaData(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  // 30 fps frames over [from, to) capture seconds.
  static void video(SessionWriter& writer, double from, double to) {
    int index = 0;
    // The margin of 1e-9 absorbs the rounding that builds up from adding 1/30 again and again;
    // without it a `t` just below `to` could add one frame too many. From 100 to 102 this gives 60
    // frames, index 0 to 59.
    for (double t = from; t < to - 1e-9; t += 1.0 / 30, ++index) {
      pace(writer);
      writer.processSampleBuffer(strovel::testing::patternFrame(index, t),
                                 MediaTime::fromSeconds(t, 1'000'000'000));
    }
  }
  // 1024-frame buffers of a tone over [from, to).
  static void audio(SessionWriter& writer, double from, double to) {
    std::int64_t first = 0;
    // `first` counts audio frames and `t` counts seconds. Both advance by one buffer, 1024 / 48000
    // s or about 21.3 ms, so the tone's position and its timestamp stay in step.
    for (double t = from; t < to - 1e-9; t += 1024.0 / 48000, first += 1024) {
      pace(writer);
      writer.processSampleBuffer(strovel::testing::toneBuffer(first, 1024, t),
                                 MediaTime::fromSeconds(t, 48000));
    }
  }
};

TEST(OlderSessionWriterTest, WritesOnePlainFilePerSessionReadBackWithItsOwnLength) {
  Writers w;
  auto movie = w.make("webcam-0", AssetWriterSettings::video("h264", 160, 96, {}, 30.0));
  auto sound = w.make("mic-1", AssetWriterSettings::audio(48000, 2));
  // Frames start a little late and go on past the session's end.
  Writers::video(*movie, kFrom + 0.1, kUntil + 0.2);
  // Sound begins 0.3 s before the session and ends 0.2 s after it, so there are samples to drop at
  // both ends.
  Writers::audio(*sound, kFrom - 0.3, kUntil + 0.2);

  CompletedSessions completed = completeSessionWriters({movie, sound});
  ASSERT_FALSE(completed.failure);
  ASSERT_EQ(completed.outputs.size(), 2u);
  const auto& m = completed.outputs[0];
  EXPECT_EQ(m.outputURL, w.dir.path() / "webcam-0.mp4");
  EXPECT_EQ(completed.outputs[1].outputURL, w.dir.path() / "mic-1.m4a");
  // No playlist, no segments: the one file.
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "webcam-0.m3u8"));
  // The retimer starts the file at the session's start; the length runs to its end.
  EXPECT_NEAR(m.startTime, kFrom, 1e-6);
  ASSERT_TRUE(m.duration);
  // The frames fed in cover 100.1 to 102.2 s, yet the length must be that of the session, 102 -
  // 100 = 2 s.
  EXPECT_NEAR(m.duration->seconds(), kUntil - kFrom, 1e-6);
  EXPECT_EQ(strovel::testing::probe(m.outputURL, "stream=codec_name", "v:0"), "h264");
  EXPECT_EQ(strovel::testing::probe(completed.outputs[1].outputURL, "stream=codec_name", "a:0"),
            "aac");
  EXPECT_EQ(strovel::testing::decodeErrors(m.outputURL), "");

  SessionFiles files = readSessionFiles(completed.outputs, w.logger, "Test: x");
  ASSERT_FALSE(files.failure);
  ASSERT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.files[0].outputFilename, "webcam-0.mp4");
  // The writers were made without a metadata writer, so there is no side file to name.
  EXPECT_FALSE(files.files[0].changesFilename);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& t = files.files[i].timing;
    // Measures the file by a second route, independent of readSessionFiles, and allows 1 ms
    // between the two results.
    const double probed = std::atof(
        strovel::testing::probe(completed.outputs[i].outputURL, "format=duration").c_str());
    EXPECT_NEAR(*t.durationMs, probed * 1000, 1.0) << i;
    // The end is the start plus the length, to the precision of a double of that size (unix
    // milliseconds are near 2^40, a step of 2^-12 ms).
    EXPECT_NEAR(*t.unixEndMs - t.unixStartMs, *t.durationMs, 1e-3);
    EXPECT_NEAR(*t.processTimeEndMs - t.processTimeStartMs, *t.durationMs, 1e-6);
    EXPECT_NEAR(t.processTimeStartMs,
                (completed.outputs[i].startTime - Globals::processStart()) * 1000, 1e-6);
  }
  EXPECT_EQ(w.sink->count("Checking if file is undamaged"), 2u);
  EXPECT_EQ(w.sink->count("Loaded duration from file"), 2u);
}

TEST(OlderSessionWriterTest, AWriterThatNeverGotASampleFailsAloneAndTheOthersAreKept) {
  Writers w;
  auto empty = w.make("webcam-0", AssetWriterSettings::video("h264", 160, 96, {}, 30.0));
  auto good = w.make("webcam-1", AssetWriterSettings::video("h264", 160, 96, {}, 30.0));
  Writers::video(*good, kFrom, kUntil + 0.1);
  // The failing writer comes first on purpose: the surviving output then moves to index 0, which
  // shows that outputs are not aligned with the list of writers.
  CompletedSessions completed = completeSessionWriters({empty, good});
  ASSERT_EQ(completed.outputs.size(), 1u);
  EXPECT_EQ(completed.outputs[0].outputURL.filename(), "webcam-1.mp4");
  ASSERT_TRUE(completed.failure);
  // An error of another type is not caught here and fails the test as an uncaught exception.
  try {
    std::rethrow_exception(completed.failure);
  } catch (const SessionBoundedRetimerError& e) {
    EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::finishedWithoutFrames);
  }
  EXPECT_TRUE(w.sink->find("Cancelling wait for final frames, last frame time unavailable."));
}

TEST(SessionRecordsTest, AnUnreadableFileIsLeftOutAndItsFailureKept) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto logger = strovel::testing::makeLogger(sink);
  const auto good = dir.path() / "d-0.mp4";
  const auto broken = dir.path() / "d-1.mp4";
  // This side file is never created; readSessionFiles takes only its name and does not open it.
  const auto changes = dir.path() / "d-2-changes.json";
  int status = 0;
  // Makes a real movie of 1.5 s, 15 frames at 10 per second. The test needs an ffmpeg with libx264
  // on the machine, and the status check below stops it early when that fails.
  strovel::testing::run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1.5 "
      "-c:v libx264 " +
          strovel::testing::quote(good),
      &status);
  ASSERT_EQ(status, 0);
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is read back.
  std::ofstream(broken) << "not a movie";
  std::filesystem::copy_file(good, dir.path() / "d-2.mp4");
  // The outputs claim 99 s and 1 s for two files that both last 1.5 s, so using the claimed
  // duration would be noticed. The broken file sits in the middle to show that reading goes on
  // after it.
  std::vector<SessionWriter::Output> outputs{
      {good, std::nullopt, 10.0, MediaTime(99, 1)},
      {broken, std::nullopt, 20.0, MediaTime(1, 1)},
      {dir.path() / "d-2.mp4", changes, 30.0, MediaTime(1, 1)}};
  SessionFiles files = readSessionFiles(outputs, logger, "Test: d");
  ASSERT_TRUE(files.failure);
  ASSERT_EQ(files.files.size(), 2u);
  EXPECT_EQ(files.files[0].outputFilename, "d-0.mp4");
  EXPECT_EQ(files.files[1].outputFilename, "d-2.mp4");
  EXPECT_EQ(files.files[1].changesFilename, "d-2-changes.json");
  // The file's own length, not the output's.
  EXPECT_NEAR(*files.files[0].timing.durationMs, 1500, 1);
  // Adding the system's launch time to the uptime start and multiplying by 1000 gives unix
  // milliseconds. The 30.0 is the third output's start: leaving out the second file must not pair
  // a name with another file's start.
  EXPECT_DOUBLE_EQ(files.files[1].timing.unixStartMs, (Globals::systemLaunch() + 30.0) * 1000);
  EXPECT_TRUE(sink->find("Session file cannot be read back, leaving it out."));

  // The template fills in the side file only for record types that have such a field, so one
  // function serves both kinds of record used here.
  auto record = sessionRecord<Metadata::WebcamSession>(files.files[1]);
  EXPECT_EQ(record.changesFilename, "d-2-changes.json");
  EXPECT_EQ(record.timing, files.files[1].timing);
  auto microphone = sessionRecord<Metadata::MicrophoneSession>(files.files[0]);
  EXPECT_EQ(microphone.outputFilename, "d-0.mp4");
}

TEST(RecorderAbortTest, ReportsOnceAndRefusesTheCleanupOnlyAfterAFailure) {
  auto sink = std::make_shared<LogSink>();
  std::vector<RecorderAbortMode> reported;
  Globals::setHandleRecorderAbortedRecording(
      [&](std::exception_ptr, RecorderAbortMode mode) { reported.push_back(mode); });
  struct Case {
    RecorderAbortMode first;
    bool cleanupRefused;
  };
  // The second case matters as much as the first: an abort that was not a failure must leave the
  // clean-up allowed.
  for (const Case c :
       {Case{RecorderAbortMode::failed, true}, Case{RecorderAbortMode::stopped, false}}) {
    reported.clear();
    RecorderAbort abort(strovel::testing::makeLogger(sink), "Test: r");
    abort.checkCleanup();  // nothing reported yet
    auto error = std::make_exception_ptr(std::runtime_error("writer"));
    EXPECT_TRUE(abort.report(error, c.first));
    // After a first `stopped`, this later `failed` must not replace the stored mode; otherwise
    // checkCleanup would throw in the second case.
    EXPECT_FALSE(abort.report(error, RecorderAbortMode::failed));
    EXPECT_FALSE(abort.report(error, RecorderAbortMode::stopped));
    EXPECT_EQ(reported, std::vector<RecorderAbortMode>{c.first});
    EXPECT_EQ(abort.mode(), c.first);
    if (c.cleanupRefused) {
      try {
        abort.checkCleanup();
        ADD_FAILURE();
      } catch (const StrovelError& e) {
        EXPECT_EQ(e.errorTitle(),
                  "internalError: Received cleanup after fatal error, unable to do so.");
      }
    } else {
      EXPECT_NO_THROW(abort.checkCleanup());
    }
  }
  // Two repeated reports in each of two cases make 4 messages, as both cases log to the same sink.
  EXPECT_EQ(sink->count("Recorder already aborted, not reporting again."), 4u);
  // The global handler refers to the local `reported`, so it has to be removed before this test
  // returns.
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

// A recorder whose clean-up lost one of its two sessions.
class HalfLost : public Recorder {
 public:
  explicit HalfLost(std::string id, bool lose) : id_(std::move(id)), lose_(lose) {}
  const std::string& id() const override { return id_; }
  void setup() override {}
  void prepare(std::shared_ptr<Session>) override {}
  // Builds an entry with one kept session in either case. With lose_ set, cleanupResult throws
  // that entry together with the error; without it the entry is simply returned.
  Metadata::RecorderOutput cleanup() override {
    Metadata::Microphone entry;
    entry.id = id_;
    Metadata::MicrophoneSession kept;
    kept.outputFilename = id_ + "-0.m4a";
    kept.timing = fileSessionTiming(10, 1);
    entry.sessions.push_back(kept);
    return cleanupResult(
        Metadata::RecorderOutput(entry),
        lose_ ? std::make_exception_ptr(std::runtime_error("lost mic-1.m4a")) : nullptr);
  }

 private:
  std::string id_;
  bool lose_;
};

TEST(IncompleteCleanupTest, TheConductorListsTheKeptSessionsAndCountsTheFailure) {
  ScopedBuildVariant older(BuildVariant::older);
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  // The conductor needs a writer for its output lines, but the test does not look at them, so they
  // go to /dev/null.
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  NDJSONWriter out(devNull);
  auto conductor = Conductor::make(
      {std::make_shared<HalfLost>("mic", true), std::make_shared<HalfLost>("cam", false)},
      dir.path(), strovel::testing::makeLogger(sink), out);
  conductor->setupRecorders();
  conductor->prepare();
  conductor->record();
  conductor->pause();
  try {
    // The metadata file is parsed further down, after this call has thrown, so stop() must have
    // written it in spite of the failed clean-up.
    conductor->stop();
    ADD_FAILURE();
  } catch (const StrovelError& e) {
    // Only "mic" was built to lose a session, so the count is 1 although two recorders were
    // cleaned up.
    EXPECT_EQ(e.message(), "Stop recording encountered 1 errors during cleanup.");
  }
  ::close(devNull);
  auto failed = sink->find("Recorder mic failed to finalize.");
  ASSERT_TRUE(failed);
  std::ifstream in(dir.path() / "metadata.json");
  auto doc = nlohmann::json::parse(in);
  // Both recorders must be listed, in the order given to Conductor::make, and the failing one must
  // still show the session it kept.
  ASSERT_EQ(doc["recorders"].size(), 2u);
  EXPECT_EQ(doc["recorders"][0]["id"], "mic");
  EXPECT_EQ(doc["recorders"][0]["sessions"][0]["outputFilename"], "mic-0.m4a");
  EXPECT_EQ(doc["recorders"][1]["id"], "cam");
}

}  // namespace
}  // namespace strovel::compat
