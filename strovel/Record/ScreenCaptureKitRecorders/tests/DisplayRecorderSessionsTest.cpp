// The display recorder's sessions over an injected capture stream: which writers an early
// completion completes, what a finished session keeps, and a clean-up whose stream loses its
// connection while it stops.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <platform/capture/CaptureError.h>
#include <platform/media/PixelBuffer.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>
#include <strovel/Utilities/Globals.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace capture = platform::capture;
using namespace std::chrono_literals;

double uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class OneDisplay : public capture::DisplaySource {
 public:
  std::vector<capture::DisplayInfo> activeDisplays() override {
    return {{5, {0, 0, 320, 240}, capture::DisplayMode{320, 240, 320, 240, 0}, true, false}};
  }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t) override { return std::nullopt; }
};

// Frames at 30 fps from a capture thread of its own, which stop() ends and waits for. With
// `loseConnectionOnStop`, the capture thread meets the stop as a broken connection, as the X
// stream does when the server goes away at that moment: it reports the loss through the stop
// handler before it ends. With `frameLimit` at or above 0, the stream delivers that many frames
// and then nothing more, as a still screen does.
class CapturingStream : public capture::CaptureStream {
 public:
  CapturingStream(capture::StreamConfiguration config,
                  std::shared_ptr<platform::concurrency::SerialQueue> queue,
                  bool loseConnectionOnStop, int frameLimit)
      : config_(std::move(config)),
        queue_(std::move(queue)),
        loseConnectionOnStop_(loseConnectionOnStop),
        frameLimit_(frameLimit) {}
  ~CapturingStream() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  void setSampleHandler(SampleHandler h) override { handler_ = std::move(h); }
  void setStopHandler(StopHandler h) override { stopHandler_ = std::move(h); }
  std::int64_t droppedFrames() const override { return 0; }
  void start() override {
    thread_ = std::jthread([this](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        if (frameLimit_ >= 0 && i >= frameLimit_) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          cv.wait(lock, stop, [] { return false; });
          break;
        }
        capture::CapturedSample s;
        auto image = std::make_shared<platform::media::PixelBuffer>(
            platform::media::PixelFormat::bgra32, config_.width, config_.height);
        std::memset(image->baseAddress(0), i * 8, std::size_t(image->bytesPerRow(0)) * 240);
        s.sampleBuffer = platform::media::SampleBuffer::image(
            image, platform::media::MediaTime::fromSeconds(uptimeNow(), 1'000'000'000),
            platform::media::MediaTime(1, 30));
        queue_->async([h = handler_, s] { h(s); });
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, 33ms, [] { return false; });
      }
      if (loseConnectionOnStop_) {
        stopHandler_(std::make_exception_ptr(
            capture::CaptureError(capture::CaptureError::Code::noConnection, "connection lost")));
      }
    });
  }
  void stop() override {
    if (!thread_.joinable()) {
      throw capture::CaptureError(capture::CaptureError::Code::alreadyStopped, "stopped");
    }
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
  }

 private:
  capture::StreamConfiguration config_;
  std::shared_ptr<platform::concurrency::SerialQueue> queue_;
  const bool loseConnectionOnStop_;
  const int frameLimit_;
  SampleHandler handler_;
  StopHandler stopHandler_;
  std::jthread thread_;
};

struct Harness {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  NDJSONWriter stdOut{devNull};
  std::mutex mutex;
  std::vector<RecorderAbortMode> aborts;           // guarded by mutex
  std::vector<Metadata::RecorderOutput> reported;  // guarded by mutex
  std::shared_ptr<DisplayRecorder> recorder;

  explicit Harness(bool loseConnectionOnStop = false, int frameLimit = -1) {
    Globals::setHandleRecorderAbortedRecording([this](std::exception_ptr, RecorderAbortMode mode) {
      std::lock_guard lock(mutex);
      aborts.push_back(mode);
    });
    DisplayCaptureBackend backend;
    backend.accessGranted = [] { return true; };
    backend.displays = std::make_shared<OneDisplay>();
    backend.shareableContent = [displays = backend.displays] {
      capture::ShareableContentSnapshot s;
      s.displays = displays->activeDisplays();
      return ShareableContent::Result{s, 1, false};
    };
    backend.makeStream = [loseConnectionOnStop, frameLimit](
                             capture::StreamConfiguration c,
                             std::shared_ptr<platform::concurrency::SerialQueue> q) {
      return std::make_unique<CapturingStream>(std::move(c), std::move(q), loseConnectionOnStop,
                                               frameLimit);
    };
    configuration::Display config;
    config.displayId = 5;
    recorder = DisplayRecorder::make("display-1", config, dir.path(), stdOut,
                                     testing::makeLogger(sink), std::move(backend));
    recorder->setup();
  }
  ~Harness() {
    recorder.reset();
    Globals::setHandleRecorderAbortedRecording(nullptr);
    ::close(devNull);
  }
  std::shared_ptr<Session> prepare() {
    auto session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
    recorder->prepare(session, [this](const Metadata::RecorderOutput& output) {
      std::lock_guard lock(mutex);
      reported.push_back(output);
    });
    return session;
  }
  // Records the session for about `seconds`, then ends it.
  static void record(Session& session, double seconds) {
    session.start(uptimeNow());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    session.stop(uptimeNow());
  }
  // For session `index`: the frames the recorder handed to its writer inside the session plus
  // the two the writer adds (the frame on screen at the start, written again there, and the
  // closing one at the end), against what the writer wrote and lost. -1 when a line is missing.
  std::pair<long, long> frameAccount(int index, long* repeated = nullptr) {
    long handed = -1, taken = -1;
    for (const auto& r : sink->snapshot()) {
      auto n = [&](const char* key) { return std::stol(r.metadata.at(key).string()); };
      if (r.message == "Completed session writer." && n("session") == index) {
        handed = n("framesDelivered") + n("framesRepeated") + 2;
        if (repeated) *repeated = n("framesRepeated");
      }
      if (r.message == "Completed recording, returning metadata." &&
          r.source == "SessionWriter: display-1-" + std::to_string(index)) {
        taken = n("framesWritten") + n("framesLost");
      }
    }
    return {handed, taken};
  }
  std::vector<metadata::DisplaySession> lastReported() {
    std::lock_guard lock(mutex);
    if (reported.empty()) return {};
    return reported.back().payloadIf<metadata::Display>()->sessions;
  }
};

// Early completion completes the sessions that have ended and leaves the others open: a
// session that is only prepared (a pause while the next session waits) or is still being
// recorded. Each finished session keeps only its output: no writer, encoder or thread of it
// stays, however many sessions follow.
TEST(DisplayRecorderSessionsTest, EarlyCompletionTakesOnlyEndedSessions) {
  Harness h;
  auto first = h.prepare();
  Harness::record(*first, 0.5);
  h.recorder->sessionEndedInvokeMetadataUpdate();
  auto second = h.prepare();
  std::size_t threadsAfterFirst = testing::threadCount();

  // A second pause finds the next session only prepared: nothing fails, nothing else is done.
  EXPECT_NO_THROW(h.recorder->sessionEndedInvokeMetadataUpdate());
  ASSERT_EQ(h.lastReported().size(), 1u);
  EXPECT_TRUE(h.lastReported()[0].timing.durationMs);
  // Nor is a session that is being recorded cut short by an early completion.
  second->start(uptimeNow());
  EXPECT_NO_THROW(h.recorder->sessionEndedInvokeMetadataUpdate());
  std::this_thread::sleep_for(300ms);
  second->stop(uptimeNow());

  std::vector<std::shared_ptr<Session>> sessions{first, second};
  for (int i = 0; i < 4; ++i) {
    h.recorder->sessionEndedInvokeMetadataUpdate();
    sessions.push_back(h.prepare());
    if (i == 0) threadsAfterFirst = std::max(threadsAfterFirst, testing::threadCount());
    Harness::record(*sessions.back(), 0.3);
  }
  h.recorder->sessionEndedInvokeMetadataUpdate();
  EXPECT_LE(testing::threadCount(), threadsAfterFirst) << "threads kept for finished sessions";

  auto output = h.recorder->cleanup();
  const auto& records = output.payloadIf<metadata::Display>()->sessions;
  ASSERT_EQ(records.size(), sessions.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].outputFilename, "display-1-" + std::to_string(i) + ".m3u8");
    ASSERT_TRUE(records[i].timing.durationMs) << i;
    EXPECT_GT(*records[i].timing.durationMs, 200) << i;
    EXPECT_EQ(testing::decodeErrors(h.dir.path() / records[i].outputFilename), "") << i;
    const auto [handed, taken] = h.frameAccount(int(i));
    EXPECT_GT(handed, 2) << i;
    EXPECT_EQ(handed, taken) << i;
  }
  EXPECT_EQ(h.sink->count("Session was never started, nothing to complete."), 0u);
  std::lock_guard lock(h.mutex);
  EXPECT_TRUE(h.aborts.empty());
}

// A still screen: the stream delivers a few frames and then nothing, and the frame repeater
// repeats the last one every second. The repeats are written and counted as such, and the
// account still balances.
TEST(DisplayRecorderSessionsTest, RepeatsOfAStillScreenAreCounted) {
  Harness h(false, 5);
  auto session = h.prepare();
  Harness::record(*session, 3.5);
  h.recorder->sessionEndedInvokeMetadataUpdate();
  auto output = h.recorder->cleanup();
  const auto& records = output.payloadIf<metadata::Display>()->sessions;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(testing::decodeErrors(h.dir.path() / records[0].outputFilename), "");
  long repeated = -1;
  const auto [handed, taken] = h.frameAccount(0, &repeated);
  EXPECT_GE(repeated, 2);
  EXPECT_EQ(handed, taken);
}

// The stream's stop waits for its capture thread, whose stop handler reports the lost
// connection to the recorder: clean-up must not hold the recorder's lock across that stop.
TEST(DisplayRecorderSessionsTest, CleanupEndsWhenTheStreamLosesItsConnectionWhileStopping) {
  Harness h(true);
  auto session = h.prepare();
  Harness::record(*session, 0.4);
  auto recorder = h.recorder;
  auto done = std::make_shared<std::promise<Metadata::RecorderOutput>>();
  auto result = done->get_future();
  std::thread([recorder, done] {
    try {
      done->set_value(recorder->cleanup());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "clean-up did not return: the stream's stop waits on the recorder's lock";
    std::fflush(nullptr);
    std::_Exit(1);  // the stuck threads would hang the rest of the run
  }
  auto output = result.get();
  EXPECT_EQ(output.payloadIf<metadata::Display>()->sessions.size(), 1u);
  EXPECT_EQ(h.recorder->recordingAborted(), RecorderAbortMode::stopped);
  std::lock_guard lock(h.mutex);
  EXPECT_EQ(h.aborts, std::vector<RecorderAbortMode>{RecorderAbortMode::stopped});
}

}  // namespace
}  // namespace strovel
