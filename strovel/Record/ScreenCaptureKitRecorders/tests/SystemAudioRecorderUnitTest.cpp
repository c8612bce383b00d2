// The system-audio recorder's rules over an injected capture: the process filter, the
// permission and set-up failures, the "noRecentFrames" watch, and clean-up after aborts.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorderError.h>
#include <strovel/Utilities/Globals.h>

#include "SessionTestSupport.h"
#include "StdOutPipe.h"

namespace strovel {
namespace {

namespace capture = platform::capture;
using platform::audio::SystemAudioCapture;
using platform::audio::SystemAudioFilter;
using Ids = std::vector<std::int32_t>;

// Steers the recorder through a backend whose capture is a thread posting synthetic buffers onto
// the queue it is given, so no audio device is needed. AudioHarness keeps one Control shared by
// the test and the FakeCapture: the test sets how many buffers come and whether they resume, and
// reads back the filter and the started and stopped flags. A recorder goes through make, setup and
// cleanup in that order, with aborts injected before the cleanup. The waits run in real time, so
// the silence test alone takes over 25 seconds.
capture::ShareableContentSnapshot content(Ids runningProcesses) {
  capture::ShareableContentSnapshot s;
  s.displays = {capture::DisplayInfo{1, {0, 0, 1920, 1080}, std::nullopt, true, false}};
  for (auto pid : runningProcesses) s.applications.push_back({pid, "app", "App"});
  return s;
}

TEST(SystemAudioFilterTest, IncludedAndExcludedProcesses) {
  using Kind = SystemAudioFilter::Kind;
  struct Case {
    const char* name;
    // No value means that the list was not configured. That differs from an empty list, which the
    // refusals below expect to be an error for the included processes.
    std::optional<Ids> included, excluded;
    Kind kind;
    Ids ids;
  } cases[] = {
      {"everything", std::nullopt, std::nullopt, Kind::everything, {}},
      {"one running, one not", Ids{20, 99}, std::nullopt, Kind::onlyProcesses, {20}},
      {"named twice, taken once in the content's order",
       Ids{30, 20, 30},
       std::nullopt,
       Kind::onlyProcesses,
       {20, 30}},
      {"both lists: the included win", Ids{20}, Ids{30}, Kind::onlyProcesses, {20}},
      {"excluded", std::nullopt, Ids{30}, Kind::allButProcesses, {30}},
      {"excluded, none running", std::nullopt, Ids{99}, Kind::everything, {}},
  };
  for (const auto& c : cases) {
    configuration::SystemAudio config;
    config.includedProcessIds = c.included;
    config.excludedProcessIds = c.excluded;
    // The content holds processes 20 and 30, so 99 stands for one that is not running. It drops
    // out of {20, 99} and leaves {20}; as the sole exclusion it leaves nothing to exclude, and the
    // kind becomes everything.
    auto filter = makeSystemAudioFilter(content({20, 30}), config);
    EXPECT_EQ(filter.kind, c.kind) << c.name;
    EXPECT_EQ(filter.processIds, c.ids) << c.name;
  }
  // An inclusion list that matches no running process must throw instead of widening to
  // everything, as an exclusion list does. The message quotes the ids as configured, so an empty
  // list prints as [].
  struct Refusal {
    Ids included;
    const char* message;
  } refusals[] = {
      {{}, "SystemAudio: None of the includedProcessIds can be found, cannot record audio []"},
      {{98, 99},
       "SystemAudio: None of the includedProcessIds can be found, cannot record audio [98, 99]"},
  };
  for (const auto& r : refusals) {
    configuration::SystemAudio config;
    config.includedProcessIds = r.included;
    try {
      makeSystemAudioFilter(content({20}), config);
      FAIL() << r.message;
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
      EXPECT_EQ(e.message(), r.message);
    }
  }
  // Process 20 is running and the configuration names no process, so the missing display is the
  // sole reason for this refusal.
  capture::ShareableContentSnapshot noDisplay = content({20});
  noDisplay.displays.clear();
  try {
    makeSystemAudioFilter(noDisplay, {});
    FAIL();
  } catch (const SystemAudioRecorderError& e) {
    EXPECT_STREQ(e.what(), "SystemAudioRecorderError.noAvailableDisplay");
  }
}

// Delivers `buffers` buffers of 20 ms on the host clock, then nothing until `resume` is set,
// then one more.
class FakeCapture : public SystemAudioCapture {
 public:
  // Held by shared pointer so that the test can still read it after the recorder has let go of its
  // capture. The test thread and the capture thread both touch the counters and flags, hence the
  // atomics.
  struct Control {
    // At 20 ms a buffer the default lasts about five and a half hours, so a test that leaves it
    // alone never runs into silence.
    std::atomic<int> buffers = 1000000;
    std::atomic<bool> resume = false, started = false, stopped = false;
    SystemAudioFilter filter;
  };
  FakeCapture(SystemAudioFilter filter, std::shared_ptr<platform::concurrency::SerialQueue> queue,
              std::shared_ptr<Control> control)
      : queue_(std::move(queue)), control_(std::move(control)) {
    // Recorded at construction, before start() creates the thread, so the plain field needs no
    // lock and can be inspected even when the capture never starts.
    control_->filter = std::move(filter);
  }
  // Ends the thread before the members it uses are destroyed. This also sets stopped when the
  // capture is still running, so a test that expects the flag to be false has to check it while
  // the recorder is alive.
  ~FakeCapture() override { stop(); }
  void setBufferHandler(BufferHandler h) override { handler_ = std::move(h); }
  void setStopHandler(StopHandler h) override { stopHandler_ = std::move(h); }
  std::int64_t droppedFrames() const override { return 0; }
  void start() override {
    control_->started = true;
    thread_ = std::jthread([this](std::stop_token stop) {
      bool resumed = false;
      for (int i = 0; !stop.stop_requested(); ++i) {
        // With buffers at 5, turns 0 to 4 deliver and leave resumed false. The first turn that
        // sees resume set delivers once more and turns resumed true, which shuts this condition
        // from then on: 6 buffers in all.
        if (i < control_->buffers || (control_->resume && !resumed)) {
          resumed = i >= control_->buffers;
          timespec ts{};
          clock_gettime(CLOCK_MONOTONIC, &ts);
          // 960 sample frames at 48000 Hz last 20 ms, the same as the sleep below, and two
          // channels double the float count. The samples are all zero, so the recorder has to go
          // by the arrival of buffers, not by their loudness.
          auto b = platform::media::SampleBuffer::audio(
              std::vector<float>(960 * 2), 2, 48000,
              platform::media::MediaTime((ts.tv_sec * 1'000'000'000LL + ts.tv_nsec) / 20833,
                                         48000));
          // The handler runs on the given queue and not on this thread. Handler and buffer are
          // copied into the task, which therefore does not depend on the fake still existing when
          // the queue gets to it.
          queue_->async([h = handler_, b] { h(b); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  bool stop() override {
    // False tells the caller that there was nothing to stop, because the capture never started or
    // was stopped before. The stopped flag is left as it was.
    if (!thread_.joinable()) return false;
    control_->stopped = true;
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
    return true;
  }

 private:
  std::shared_ptr<platform::concurrency::SerialQueue> queue_;
  std::shared_ptr<Control> control_;
  BufferHandler handler_;
  StopHandler stopHandler_;
  std::jthread thread_;
};

// The backend's closures keep a pointer to the harness and the recorder is given its writer, so
// the harness must outlive the recorder. The tests declare it first for that reason.
struct AudioHarness {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<FakeCapture::Control> control = std::make_shared<FakeCapture::Control>();
  testing::StdOutPipe stdOut;
  bool granted = true;

  std::shared_ptr<SystemAudioRecorder> make(configuration::SystemAudio config = {}) {
    SystemAudioCaptureBackend b;
    // Reads the field at each call, so a test can withdraw or grant access between two calls of
    // make().
    b.accessGranted = [this] { return granted; };
    b.shareableContent = [] { return ShareableContent::Result{content({20, 30}), 1, false}; };
    b.makeCapture = [this](SystemAudioFilter f,
                           std::shared_ptr<platform::concurrency::SerialQueue> q) {
      return std::make_unique<FakeCapture>(std::move(f), std::move(q), control);
    };
    return SystemAudioRecorder::make("systemAudio-1", config, dir.path(), stdOut.writer(),
                                     testing::makeLogger(sink), b);
  }
  std::string readStdOut() { return stdOut.read(); }
};

TEST(SystemAudioRecorderTest, PermissionSettingsAndFilter) {
  AudioHarness h;
  h.granted = false;
  try {
    h.make();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::screenRecordingAccess);
    EXPECT_EQ(e.message(), "Screen capture permission is required to record system audio.");
    EXPECT_EQ(e.errorTitle(), "missingPermission: screenRecordingAccess");
  }
  h.granted = true;
  configuration::SystemAudio config;
  config.excludedProcessIds = Ids{30};
  auto recorder = h.make(config);
  const auto& settings = recorder->assetWriterSettings().outputSettings;
  EXPECT_EQ(settings.codec, "aac");
  EXPECT_EQ(settings.sampleRate, 48000);
  EXPECT_EQ(settings.channelCount, 2);
  recorder->setup();
  EXPECT_EQ(h.control->filter.kind, SystemAudioFilter::Kind::allButProcesses);
  EXPECT_EQ(h.control->filter.processIds, Ids{30});
  const auto output = recorder->cleanup();
  const auto* entry = output.payloadIf<metadata::SystemAudio>();
  ASSERT_NE(entry, nullptr);
  // Buffers did arrive during set-up, but no session was started, so the entry lists none.
  EXPECT_TRUE(entry->sessions.empty());
  EXPECT_EQ(entry->configuration, config);
  EXPECT_TRUE(h.control->stopped);

  // An empty inclusion list stands for no application: set-up refuses before any capture.
  AudioHarness none;
  config = {};
  config.includedProcessIds = Ids{};
  EXPECT_THROW(none.make(config)->setup(), StrovelError);
  // The flag is set first thing in start(), so false proves that the refusal came before the
  // capture ran.
  EXPECT_FALSE(none.control->started);
}

TEST(SystemAudioRecorderTest, SetupWithoutBuffersFailsAfterThreeSecondsAndStopsTheCapture) {
  AudioHarness h;
  h.control->buffers = 0;
  auto recorder = h.make();
  const auto start = std::chrono::steady_clock::now();
  try {
    recorder->setup();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.errorTitle(),
              "internalError: Timeout waiting for frame SystemAudioRecorder: systemAudio-1");
    EXPECT_EQ(e.userMessage(),
              "Cannot record your system audio. If this error persists, try rebooting your "
              "computer.");
  }
  // The limit is three seconds; the check allows 100 ms less so that timer differences do not fail
  // the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_TRUE(h.control->stopped);
}

TEST(SystemAudioRecorderTest, SilenceGivesNoRecentFramesEveryTenSeconds) {
  AudioHarness h;
  // Five buffers, about 100 ms of audio, let set-up see a first frame before the silence begins.
  h.control->buffers = 5;
  auto recorder = h.make();
  recorder->setup();
  // Long enough for the notices at 10 and 20 s, with 5 s to spare before a third would be due.
  std::this_thread::sleep_for(std::chrono::seconds(25));
  const std::string line =
      "{\"strovel\":true,\"type\":\"noRecentFrames\",\"source\":\"systemAudio-1\"}\n";
  EXPECT_EQ(h.readStdOut(), line + line);  // at 10 and 20 s
  h.control->resume = true;
  // Polls for up to 2 s, since the resumed buffer arrives through the capture thread and then the
  // queue.
  for (int i = 0;
       i < 200 && !h.sink->count("Received new frame after previous long time between frames");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.sink->count("Received new frame after previous long time between frames"), 1u);
  EXPECT_EQ(h.readStdOut(), "");  // audio coming back writes nothing
  EXPECT_EQ(recorder->totalFramesProcessed(), 6);
  recorder->cleanup();
}

TEST(SystemAudioRecorderTest, CleanupAfterStoppedAndFailed) {
  std::vector<RecorderAbortMode> modes;
  std::mutex mutex;
  // The handler is global and refers to this test's locals, so it has to be cleared before they go
  // out of scope. The lock covers calls that come from another thread.
  Globals::setHandleRecorderAbortedRecording([&](std::exception_ptr, RecorderAbortMode mode) {
    std::lock_guard lock(mutex);
    modes.push_back(mode);
  });
  {
    AudioHarness h;
    auto recorder = h.make();
    recorder->setup();
    recorder->onStopError(nullptr);
    EXPECT_EQ(recorder->recordingAborted(), RecorderAbortMode::stopped);
    EXPECT_NO_THROW(recorder->cleanup());
    // The recorder was told that the stream had stopped, so its clean-up must not stop it again.
    // The fake's thread is in fact still running, which is why a stop would show here.
    EXPECT_FALSE(h.control->stopped);
  }
  {
    AudioHarness h;
    auto recorder = h.make();
    recorder->setup();
    // The failure comes first on purpose: the stop that follows must not turn the mode from failed
    // into stopped, or the clean-up would report success.
    recorder->onWriterFailure(std::make_exception_ptr(std::runtime_error("disk")));
    recorder->onStopError(nullptr);
    EXPECT_EQ(recorder->recordingAborted(), RecorderAbortMode::failed);
    try {
      recorder->cleanup();
      FAIL();
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message(), "Received cleanup after fatal error, unable to do so.");
    }
  }
  {  // a capture that had already stopped: the clean-up warns and still returns the entry
    AudioHarness h;
    auto recorder = h.make();
    recorder->setup();
    h.control->buffers = 0;
    EXPECT_NO_THROW(recorder->cleanup());
    // The second clean-up finds the capture already stopped by the first. Neither may throw, and
    // the warning is expected once for the two.
    EXPECT_NO_THROW(recorder->cleanup());
    EXPECT_EQ(h.sink->count("Failed to stop stream capture: The system can’t stop a stream "
                            "that’s already stopped or doesn’t exist. (Will continue cleanup.)"),
              1u);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(modes,
            (std::vector<RecorderAbortMode>{RecorderAbortMode::stopped, RecorderAbortMode::failed,
                                            RecorderAbortMode::stopped}));
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

}  // namespace
}  // namespace strovel
