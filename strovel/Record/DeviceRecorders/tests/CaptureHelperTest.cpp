// The capture engine in process, over a scripted input: a writer that fails, and the output size
// taken from the first frames.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Utilities/Globals.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace capture = platform::capture;
using testing::LogSink;
using testing::TempDir;

// Only the segments are filled in; the script's other fields, such as media type, clock and start
// delay, keep the defaults of CaptureScript.
capture::CaptureScript video(std::vector<capture::ScriptedSegment> segments) {
  capture::CaptureScript script;
  script.segments = std::move(segments);
  return script;
}

// The default 320 by 180 is the size makeEngine gives the writer, so a test that names no size
// feeds frames that already fit the movie.
capture::ScriptedSegment frames(double seconds, int width = 320, int height = 180) {
  capture::ScriptedSegment segment;
  segment.seconds = seconds;
  segment.width = width;
  segment.height = height;
  return segment;
}

// The writer settings are the same 320 by 180 whatever the script delivers, so any other size read
// back from an engine must have come from its frames.
std::shared_ptr<CaptureHelper> makeEngine(const std::string& id,
                                          std::shared_ptr<capture::CaptureInput> input,
                                          const std::filesystem::path& folder, bool dynamicSize,
                                          const platform::log::Logger& logger) {
  return CaptureHelper::make(id, std::move(input), false, false,
                             AssetWriterSettings::video("h264", 320, 180, {}), folder, dynamicSize,
                             false, false, UserMessage::noFramesWebcamTryDifferentCamera, nullptr,
                             nullptr, logger);
}

// Session starts and ends are given in seconds of this monotonic clock, which changes of the wall
// clock do not move.
double uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Files of this process may grow to `bytes` while it lives.
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the write fails with an error instead, which is what the writer under test has to
  // meet.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered. The hard limit stays as saved, because an unprivileged
    // process could not raise it again in the destructor.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(CaptureHelper, AFailingWriterStopsTheInputOnceAndCleanupStillStopsEverything) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  std::atomic<int> aborts = 0;
  Globals::setHandleRecorderAbortedRecording(
      [&](std::exception_ptr, RecorderAbortMode) { aborts.fetch_add(1); });
  // Twelve seconds of frames outlast the longest wait below, 100 polls of 100 ms or 10 s.
  auto input = std::make_shared<capture::ScriptedCaptureInput>(video({frames(12, 640, 360)}));
  auto engine = makeEngine("cam", input, dir.path(), false, testing::makeLogger(sink));
  engine->setup();
  // The session has no end of its own within the test, so it is still open when the writer fails
  // and lasts until stop() is called.
  auto session = std::make_shared<Session>(uptimeNow(), Session::distantFuture());
  {
    // The movie cannot grow past a few frames: its writer fails while recording.
    FileSizeLimit limit(1024);
    engine->prepare(session, false, nullptr);
    // The poll stays inside the block so that the limit holds until the input has stopped;
    // cleanup() then runs with the ordinary limit back.
    for (int i = 0; i < 100 && input->isRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_FALSE(input->isRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // repeats still arrive
  EXPECT_EQ(sink->count("Error from writer.processSampleBuffer, stopping capture session"), 1u);
  session->stop(uptimeNow());
  // The writer's failure surfaces here as an exception, yet the stop is logged once in all and the
  // abort handler has run once.
  EXPECT_ANY_THROW(engine->cleanup());
  EXPECT_EQ(sink->count("Stopped AVCaptureSession."), 1u);
  EXPECT_EQ(aborts.load(), 1);
  // The handler refers to the local counter, so it has to be removed before the test returns.
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

TEST(CaptureHelper, EveryCompletionReportsTheSessionsItCompletedOnceWithTheirNumbers) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto input = std::make_shared<capture::ScriptedCaptureInput>(video({frames(8)}));
  auto engine = makeEngine("cam", input, dir.path(), false, testing::makeLogger(sink));
  engine->setup();
  // The reports are guarded so that the callback may run on a thread other than the test's.
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, SessionWriter::Output>> reports;
  auto report = [&](std::int64_t k, const SessionWriter::Output& output) {
    std::lock_guard lock(mutex);
    if (output.duration) reports.emplace_back(k, output);  // completed outputs only
  };
  // Each session lasts 1.0 s and the sleep 1.1 s, so its end has passed when completion is asked
  // for. Two rounds take about 2.2 s of the 8 s script.
  for (int k = 0; k < 2; ++k) {
    const double start = uptimeNow();
    engine->prepare(std::make_shared<Session>(start, start + 1.0), true, report);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    engine->completeSessionsAndInvokeUpdateMetadata();
  }
  // Clean-up returns the outputs of both sessions, including those completed earlier. Were the
  // first reported again in the second round, there would be three reports instead of two.
  const auto outputs = engine->cleanup();
  ASSERT_EQ(outputs.size(), 2u);
  std::lock_guard lock(mutex);
  // A session completed at an earlier pause is not reported again: its record stands.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, 0);
  EXPECT_EQ(reports[1].first, 1);
  EXPECT_EQ(reports[0].second, outputs[0]);
  EXPECT_EQ(reports[1].second, outputs[1]);
  EXPECT_EQ(outputs[1].outputURL, dir.path() / "cam-1.m3u8");
}

TEST(CaptureHelper, LargeFirstFramesCapTheOutputSizeButNotTheTurnPool) {
  struct Case {
    int width, height;
    CaptureHelper::Dimensions output;
  };
  // The first size is kept as it is. The second is scaled by 0.8 on both sides, 5120 to 4096 and
  // 2880 to 2304, which keeps the 16:9 shape.
  for (const Case& c : {Case{3840, 2160, {3840, 2160}}, Case{5120, 2880, {4096, 2304}}}) {
    TempDir dir;
    auto sink = std::make_shared<LogSink>();
    auto input =
        std::make_shared<capture::ScriptedCaptureInput>(video({frames(2.5, c.width, c.height)}));
    auto engine = makeEngine("dev", input, dir.path(), true, testing::makeLogger(sink));
    engine->setup();
    const auto settings = engine->assetWriterSettings();
    EXPECT_EQ(
        CaptureHelper::Dimensions({settings.outputSettings.width, settings.outputSettings.height}),
        c.output);
    // The initial dimensions stay those of the frames, 5120 by 2880 in the second case, even where
    // the output is smaller.
    EXPECT_EQ(engine->initialDimensions(), CaptureHelper::Dimensions({c.width, c.height}));
    // No session was prepared, so there is no output to return.
    EXPECT_TRUE(engine->cleanup().empty());
  }
}

TEST(CaptureHelper, WithoutDynamicSizeNothingIsTurnedOrSized) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto input = std::make_shared<capture::ScriptedCaptureInput>(video({frames(2.5)}));
  auto engine = makeEngine("cam", input, dir.path(), false, testing::makeLogger(sink));
  engine->setup();
  EXPECT_FALSE(engine->initialDimensions().has_value());
  // The settings come back just as makeEngine passed them in.
  EXPECT_EQ(engine->assetWriterSettings(), AssetWriterSettings::video("h264", 320, 180, {}));
  EXPECT_TRUE(engine->cleanup().empty());
}

}  // namespace
}  // namespace strovel
