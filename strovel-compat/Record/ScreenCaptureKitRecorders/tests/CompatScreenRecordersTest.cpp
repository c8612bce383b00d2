// The older display and system-audio recorders over an injected display list and a capture
// stream the test drives frame by frame: no repeats, the stall watch, a stream that stops by
// itself, a failed writer, and records made from the files read back; the window-bounds file
// in the older JSON array form.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <platform/audio/SystemAudioCapture.h>
#include <platform/capture/CaptureStream.h>
#include <platform/media/PixelBuffer.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/Display.h>
#include <strovel/Output/SystemAudio.h>
#include <strovel/Output/Window.h>
#include <strovel/ScreenCaptureKitRecorders/StreamCoordinator.h>
#include <strovel/ScreenCaptureKitRecorders/WindowBoundsChangesMetadataWriter.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/compat/DisplayRecorder.h>
#include <strovel/compat/IncompleteCleanup.h>
#include <strovel/compat/OlderJSONArrayFile.h>
#include <strovel/compat/SystemAudioRecorder.h>
#include <strovel/compat/WindowRecorder.h>
#include <nlohmann/json.hpp>

#include "SessionTestSupport.h"
#include "StdOutPipe.h"

namespace strovel::compat {
namespace {

namespace capture = platform::capture;
using platform::media::MediaTime;
using namespace std::chrono_literals;

// Monotonic time in seconds: 12 s and 500,000,000 ns give 12.5. Frames and session starts and
// stops are all stamped from it, so they can be compared with each other.
double uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A capture stream that delivers what the test pushes, when it pushes it.
struct PushControl {
  std::mutex mutex;
  // This and `queue` are filled in by PushStream's constructor, the two handlers by its setters.
  // Pushing before a stream exists would use a null queue.
  capture::StreamConfiguration configuration;
  std::shared_ptr<platform::concurrency::SerialQueue> queue;
  capture::CaptureStream::SampleHandler handler;
  capture::CaptureStream::StopHandler stopHandler;
  std::atomic<bool> stopped = false;

  void push(capture::FrameStatus status = capture::FrameStatus::complete) {
    capture::CapturedSample s;
    s.status = status;
    // Only a complete frame carries an image; an idle one arrives with its status and no sample
    // buffer.
    if (status == capture::FrameStatus::complete) {
      auto image = std::make_shared<platform::media::PixelBuffer>(
          platform::media::PixelFormat::bgra32, configuration.width, configuration.height);
      // The time is in nanoseconds: an uptime of 2.5 s becomes 2,500,000,000 over 1,000,000,000.
      // The duration is one frame at 30 per second.
      s.sampleBuffer = platform::media::SampleBuffer::image(
          image, MediaTime(std::int64_t(uptimeNow() * 1e9), 1'000'000'000), MediaTime(1, 30));
    }
    std::lock_guard lock(mutex);
    // The handler and sample are copied into the task, which runs on the queue the recorder
    // supplied, not on the test's thread.
    queue->async([h = handler, s] { h(s); });
  }
  // Waits until everything pushed so far has been handled.
  void drain() {
    // The queue is serial, so an empty block run with sync returns only after the earlier tasks.
    // Calling this from the queue itself would make it wait for itself.
    queue->sync([] {});
  }
  void stopBySelf() {
    // The null error stands for a stop without one. Because of sync, the handler has finished on
    // return and the test can look at the reports at once.
    queue->sync([this] { stopHandler(nullptr); });
  }
};

// The recorder owns the stream, while the control is shared with the test, which can go on pushing
// and checking `stopped` whatever happens to the stream.
class PushStream : public capture::CaptureStream {
 public:
  PushStream(capture::StreamConfiguration c, std::shared_ptr<platform::concurrency::SerialQueue> q,
             std::shared_ptr<PushControl> control)
      : control_(std::move(control)) {
    // Set in the constructor, so configuration and queue are in place before a sample handler can
    // be installed; the tests wait for that handler as their sign to push.
    control_->configuration = std::move(c);
    control_->queue = std::move(q);
  }
  void setSampleHandler(SampleHandler h) override { control_->handler = std::move(h); }
  void setStopHandler(StopHandler h) override { control_->stopHandler = std::move(h); }
  std::int64_t droppedFrames() const override { return 0; }
  void start() override {}
  // Only records the request, which lets tests tell a stream the recorder stopped from one it left
  // alone.
  void stop() override { control_->stopped = true; }

 private:
  std::shared_ptr<PushControl> control_;
};

struct OneDisplay : capture::DisplaySource {
  std::vector<capture::DisplayInfo> activeDisplays() override {
    // The display's id is 5, the one the harness configures, and its size is 320 by 240.
    return {{5, {0, 0, 320, 240}, capture::DisplayMode{320, 240, 320, 240, 0}, true, false}};
  }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t) override { return std::nullopt; }
};

// Collects abort reports through the handler in Globals, which is shared by the whole process, so
// two of these must not overlap. Tests declare it before the recorder so that it is destroyed
// after it, and a late report still finds it alive.
struct Aborts {
  std::mutex mutex;
  std::vector<std::pair<std::string, RecorderAbortMode>> reports;
  Aborts() {
    Globals::setHandleRecorderAbortedRecording([this](std::exception_ptr e, RecorderAbortMode m) {
      std::lock_guard lock(mutex);
      reports.emplace_back(Globals::describe(e), m);
    });
  }
  // The handler holds `this`, so it has to be removed before the members go away.
  ~Aborts() { Globals::setHandleRecorderAbortedRecording(nullptr); }
  std::vector<std::pair<std::string, RecorderAbortMode>> snapshot() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

struct Harness {
  // First member, so the older variant is in force before the recorder is made and until the other
  // members are destroyed.
  ScopedBuildVariant older{BuildVariant::older};
  strovel::testing::TempDir dir;
  std::shared_ptr<strovel::testing::LogSink> sink = std::make_shared<strovel::testing::LogSink>();
  std::shared_ptr<PushControl> control = std::make_shared<PushControl>();
  strovel::testing::StdOutPipe stdOut;
  // Declared last and so destroyed first, while the stdout pipe whose writer it was given still
  // exists.
  std::shared_ptr<DisplayRecorder> recorder;

  // The default of 10 s keeps the stall watch out of tests that aren't about it: the still screen
  // of 1.5 s below stays well under it.
  explicit Harness(double frameTimeoutSeconds = 10.0) {
    DisplayCaptureBackend b;
    b.accessGranted = [] { return true; };
    b.displays = std::make_shared<OneDisplay>();
    b.shareableContent = [] {
      capture::ShareableContentSnapshot s;
      s.displays = OneDisplay().activeDisplays();
      return ShareableContent::Result{s, 1, false};
    };
    // The stream is built around the harness's own control, so `control` reaches whatever the
    // recorder sets up.
    b.makeStream = [this](capture::StreamConfiguration c,
                          std::shared_ptr<platform::concurrency::SerialQueue> q) {
      return std::make_unique<PushStream>(std::move(c), std::move(q), control);
    };
    b.frameTimeoutSeconds = frameTimeoutSeconds;
    configuration::Display config;
    config.displayId = 5;
    recorder = DisplayRecorder::make("display-1", config, dir.path(), stdOut.writer(),
                                     strovel::testing::makeLogger(sink), b);
  }
  // setup() waits for the first frame: push it from beside.
  void setup() {
    // setup() blocks this thread, so another one has to push. It polls until the handler is
    // installed, because push() copies the handler and would otherwise queue an empty one.
    std::thread first([this] {
      while (!control->handler) std::this_thread::sleep_for(1ms);
      control->push();
    });
    recorder->setup();
    first.join();
  }
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A missing or failing tool makes the shell's exit status nonzero, which fails the test and
  // names the command.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Has ffprobe read through the video stream and count its frames. stoi stops at the newline that
// ends the output, so "11\n" gives 11.
int countFrames(const std::filesystem::path& movie) {
  return std::stoi(
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=nb_read_frames -of csv=p=0 '" +
          movie.string() + "'"));
}

TEST(CompatDisplayRecorderTest, EveryFrameOnceIntoOnePlainFilePerSession) {
  Harness h;
  h.setup();
  auto first = std::make_shared<Session>(1e12, 1e12);
  auto second = std::make_shared<Session>(1e12, 1e12);
  h.recorder->prepare(first);
  first->start(uptimeNow());
  for (int i = 0; i < 10; ++i) {
    h.control->push();
    std::this_thread::sleep_for(33ms);
  }
  // Without the wait, pushed frames could still be queued when the session stops.
  h.control->drain();
  // A still screen for 1.5 s: reports that nothing changed add no frame, and nothing repeats
  // the last one.
  for (int i = 0; i < 15; ++i) {
    h.control->push(capture::FrameStatus::idle);
    std::this_thread::sleep_for(100ms);
  }
  h.control->drain();
  first->stop(uptimeNow());
  // Preparing the second session is what finishes the first one's file under the older policy. No
  // prepare follows the second session, so its file is left to cleanup().
  h.recorder->prepare(second);
  second->start(uptimeNow());
  for (int i = 0; i < 5; ++i) {
    h.control->push();
    std::this_thread::sleep_for(33ms);
  }
  h.control->drain();
  second->stop(uptimeNow());
  auto output = h.recorder->cleanup();
  EXPECT_TRUE(h.control->stopped);
  const auto* display = output.payloadIf<metadata::Display>();
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(display->sessions.size(), 2u);
  for (int n = 0; n < 2; ++n) {
    const auto& s = display->sessions[std::size_t(n)];
    EXPECT_EQ(s.outputFilename, "display-1-" + std::to_string(n) + ".mp4");
    EXPECT_FALSE(s.changesFilename);
    EXPECT_TRUE(s.timing.durationMs);
    // Nothing may exist under the bare name, such as "display-1-0", beside the .mp4 file.
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / ("display-1-" + std::to_string(n))));
  }
  // Each session opens with the latest frame before it (from the ring buffer), then holds its
  // own ten and five frames: nothing repeated.
  EXPECT_EQ(countFrames(h.dir.path() / "display-1-0.mp4"), 11);
  EXPECT_EQ(countFrames(h.dir.path() / "display-1-1.mp4"), 6);
  EXPECT_EQ(h.sink->count("Repeating capture frame."), 0u);
  // The record's length is the file's own.
  double probed = std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                (h.dir.path() / "display-1-0.mp4").string() + "'"));
  // ffprobe gives seconds, the record milliseconds. The tolerance of 40 ms is a little more than
  // one frame at 30 per second, about 33 ms.
  EXPECT_NEAR(*display->sessions[0].timing.durationMs, probed * 1000, 40);
}

TEST(CompatDisplayRecorderTest, StallsAreReportedEveryIntervalUntilFramesReturn) {
  // With a timeout of 0.3 s and an idle report about every 50 ms, roughly six reports fall within
  // each interval. If they kept the watch alive, no stall would be reported.
  Harness h(0.3);
  h.setup();
  // Reports that nothing changed keep no watch alive in this build.
  std::string lines;
  const auto start = std::chrono::steady_clock::now();
  // Waits for two whole lines, which shows that the report repeats; the limit of 30 s ends the
  // loop if they don't come.
  while (std::count(lines.begin(), lines.end(), '\n') < 2 &&
         std::chrono::steady_clock::now() - start < 30s) {
    h.control->push(capture::FrameStatus::idle);
    std::this_thread::sleep_for(50ms);
    lines += h.stdOut.read();
  }
  // Compares the first line only, newline included, since the loop may have read further ones.
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "{\"strovel\":true,\"type\":\"noRecentFrames\",\"source\":\"display-1\"}\n");
  EXPECT_GE(h.sink->count("Didn't receive new frames for a few seconds"), 2u);
  // Two frames but one log entry: only the first frame after the stall announces the return.
  h.control->push();
  h.control->push();
  h.control->drain();
  EXPECT_EQ(h.sink->count("Received new frame after previous long time between frames"), 1u);
  h.recorder->cleanup();
}

TEST(CompatDisplayRecorderTest, AStreamStoppingWithoutAnErrorReportsItsOwnOnce) {
  Aborts aborts;
  Harness h;
  h.setup();
  h.control->stopBySelf();
  // The second stop must add nothing: the snapshot below still holds exactly one report.
  h.control->stopBySelf();
  auto reports = aborts.snapshot();
  ASSERT_EQ(reports.size(), 1u);
  // A find result of 0 means the description begins with this name; whatever follows it is left
  // open.
  EXPECT_EQ(reports[0].first.find("DisplayRecorderError.screenCaptureKitDidStopWithoutError"), 0u)
      << reports[0].first;
  EXPECT_EQ(reports[0].second, RecorderAbortMode::stopped);
  EXPECT_NO_THROW(h.recorder->cleanup());
  EXPECT_FALSE(h.control->stopped);  // already stopped: left alone
}

// After a writer failed, the clean-up still completes and lists what was kept, and reports the
// failure with it.
TEST(CompatDisplayRecorderTest, AFailedWriterStillCleansUpAndReportsTheFailure) {
  Aborts aborts;
  Harness h;
  h.setup();
  h.recorder->prepare(std::make_shared<Session>(1e12, 1e12));
  auto error = std::make_exception_ptr(std::runtime_error("disk gone"));
  // Calls strovel's recorder directly in place of a real writer error. The second call checks that
  // the failure is reported once.
  h.recorder->recorder().onWriterFailure(error);
  h.recorder->recorder().onWriterFailure(error);
  ASSERT_EQ(aborts.snapshot().size(), 1u);
  EXPECT_EQ(aborts.snapshot()[0].second, RecorderAbortMode::failed);
  // The stop is requested on its own time, so this polls for at least 3 s before giving up.
  for (int i = 0; i < 3000 && !h.control->stopped; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(h.control->stopped);  // asked to stop, without waiting for it
  // cleanup() has to throw here. Returning normally reaches ADD_FAILURE, and an exception of
  // another type leaves the test body and fails it too.
  try {
    h.recorder->cleanup();
    ADD_FAILURE() << "clean-up after a failure";
  } catch (const IncompleteCleanup& incomplete) {
    try {
      // The failure is an exception_ptr, so it has to be rethrown to see its type. Its title is
      // that of the clean-up error, not the "disk gone" passed in above.
      std::rethrow_exception(incomplete.failure());
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.errorTitle(),
                "internalError: Received cleanup after fatal error, unable to do so.");
    }
  }
}

// A system-audio capture that delivers what the test pushes.
struct AudioControl {
  std::shared_ptr<platform::concurrency::SerialQueue> queue;
  platform::audio::SystemAudioCapture::BufferHandler handler;
  platform::audio::SystemAudioCapture::StopHandler stopHandler;
  std::atomic<bool> stopped = false;
  void push() {
    // 960 samples over 2 channels are 480 per channel, or 10 ms at 48,000 per second. The time
    // counts in the same unit: an uptime of 2 s is 96,000 over 48,000.
    auto buffer = platform::media::SampleBuffer::audio(
        std::vector<float>(960), 2, 48000, MediaTime(std::int64_t(uptimeNow() * 48000), 48000));
    queue->async([h = handler, buffer] { h(buffer); });
  }
  void drain() {
    queue->sync([] {});
  }
};

class PushCapture : public platform::audio::SystemAudioCapture {
 public:
  explicit PushCapture(std::shared_ptr<AudioControl> control) : control_(std::move(control)) {}
  void setBufferHandler(BufferHandler h) override { control_->handler = std::move(h); }
  void setStopHandler(StopHandler h) override { control_->stopHandler = std::move(h); }
  void start() override {}
  // exchange returns the earlier value, so the first call gives true and later ones false.
  bool stop() override { return !control_->stopped.exchange(true); }
  std::int64_t droppedFrames() const override { return 0; }

 private:
  std::shared_ptr<AudioControl> control_;
};

TEST(CompatSystemAudioRecorderTest, StallsAndAStreamThatStopsWithoutAnError) {
  ScopedBuildVariant older{BuildVariant::older};
  Aborts aborts;
  strovel::testing::TempDir dir;
  auto sink = std::make_shared<strovel::testing::LogSink>();
  auto control = std::make_shared<AudioControl>();
  strovel::testing::StdOutPipe stdOut;
  SystemAudioCaptureBackend b;
  b.accessGranted = [] { return true; };
  b.shareableContent = [] {
    capture::ShareableContentSnapshot s;
    s.displays = OneDisplay().activeDisplays();
    return ShareableContent::Result{s, 1, false};
  };
  b.makeCapture = [control](platform::audio::SystemAudioFilter,
                            std::shared_ptr<platform::concurrency::SerialQueue> q) {
    // Stored before the capture is made, so the queue is there by the time the handler is
    // installed and the thread below starts pushing.
    control->queue = std::move(q);
    return std::make_unique<PushCapture>(control);
  };
  b.frameTimeoutSeconds = 0.3;
  auto recorder = SystemAudioRecorder::make("audio-1", {}, dir.path(), stdOut.writer(),
                                            strovel::testing::makeLogger(sink), b);
  std::thread first([&] {
    while (!control->handler) std::this_thread::sleep_for(1ms);
    control->push();
  });
  recorder->setup();
  first.join();
  std::string lines;
  const auto start = std::chrono::steady_clock::now();
  // Nothing is pushed while waiting, so the one buffer from setup is the last the watch has seen,
  // and the stall must be reported twice.
  while (std::count(lines.begin(), lines.end(), '\n') < 2 &&
         std::chrono::steady_clock::now() - start < 30s) {
    std::this_thread::sleep_for(50ms);
    lines += stdOut.read();
  }
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1),
            "{\"strovel\":true,\"type\":\"noRecentFrames\",\"source\":\"audio-1\"}\n");
  // As with the display, two buffers after the stall give a single log entry.
  control->push();
  control->push();
  control->drain();
  EXPECT_EQ(sink->count("Received new frame after previous long time between frames"), 1u);

  // Runs the stop handler on the capture's own queue and waits for it, so the report is there when
  // the snapshot is taken.
  control->queue->sync([&] { control->stopHandler(nullptr); });
  auto reports = aborts.snapshot();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first.find("SystemAudioRecorderError.screenCaptureKitDidStopWithoutError"),
            0u)
      << reports[0].first;
  EXPECT_EQ(reports[0].second, RecorderAbortMode::stopped);
  // After a stop without an error cleanup() returns its entry, where a failed writer makes it
  // throw. No session was prepared, so only the entry's type is checked.
  auto output = recorder->cleanup();
  EXPECT_FALSE(control->stopped);  // stopped by itself: left alone
  EXPECT_EQ(sink->count("Cleared frame timeout."), 1u);
  ASSERT_NE(output.payloadIf<metadata::SystemAudio>(), nullptr);
}

TEST(CompatWindowRecorderTest, PlainFileWithOlderChangesFileAndItsOwnStopError) {
  ScopedBuildVariant older{BuildVariant::older};
  Aborts aborts;
  strovel::testing::TempDir dir;
  auto sink = std::make_shared<strovel::testing::LogSink>();
  auto control = std::make_shared<PushControl>();
  capture::WindowInfo info;
  info.windowId = 7;
  // This one description feeds the window list, the shareable content and the lookup, so the
  // geometry never changes during the test and the changes file must end up with one item.
  info.frame = {10, 20, 300, 200};
  info.isOnScreen = true;
  struct Lookup : capture::WindowLookup {
    capture::WindowInfo info;
    // Answers with the same window for every id asked.
    std::optional<capture::WindowInfo> window(std::uint32_t) override { return info; }
  };
  auto lookup = std::make_shared<Lookup>();
  lookup->info = info;
  WindowCaptureBackend b;
  b.accessGranted = [] { return true; };
  b.onScreenWindows = [info] { return std::vector{info}; };
  b.displays = std::make_shared<OneDisplay>();
  b.shareableContent = [info] {
    capture::ShareableContentSnapshot s;
    s.displays = OneDisplay().activeDisplays();
    s.windows = {info};
    return ShareableContent::Result{s, 1, false};
  };
  b.makeStream = [control](capture::StreamConfiguration c,
                           std::shared_ptr<platform::concurrency::SerialQueue> q) {
    return std::make_unique<PushStream>(std::move(c), std::move(q), control);
  };
  b.windowLookup = lookup;
  configuration::Window config;
  config.windowId = 7;
  auto recorder =
      WindowRecorder::make("window-1", config, dir.path(), strovel::testing::makeLogger(sink), b);
  std::thread first([&] {
    while (!control->handler) std::this_thread::sleep_for(1ms);
    control->push();
  });
  recorder->setup();
  first.join();
  auto session = std::make_shared<Session>(1e12, 1e12);
  recorder->prepare(session);
  session->start(uptimeNow());
  for (int i = 0; i < 5; ++i) {
    control->push();
    std::this_thread::sleep_for(33ms);
  }
  control->drain();
  session->stop(uptimeNow());
  // The stream ends after the session has stopped but before clean-up, which must still return
  // that session's files.
  control->stopBySelf();
  auto reports = aborts.snapshot();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first.find("WindowRecorderError.screenCaptureKitDidStopWithoutError"), 0u)
      << reports[0].first;
  EXPECT_EQ(reports[0].second, RecorderAbortMode::stopped);

  auto output = recorder->cleanup();
  EXPECT_FALSE(control->stopped);
  const auto* window = output.payloadIf<metadata::Window>();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->sessions.size(), 1u);
  EXPECT_EQ(window->sessions[0].outputFilename, "window-1-0.mp4");
  // A window session names a changes file, while the display sessions above have none.
  EXPECT_EQ(window->sessions[0].changesFilename, "window-1-0-changes.json");
  // Five pushed frames plus the one from setup that opens the session.
  EXPECT_EQ(countFrames(dir.path() / "window-1-0.mp4"), 6);
  std::ifstream in(dir.path() / "window-1-0-changes.json");
  std::stringstream text;
  text << in.rdbuf();
  // The raw text is checked as well as the parsed value, because a JSON parser would accept any
  // other layout of the array.
  EXPECT_EQ(text.str().rfind("[\n{", 0), 0u) << text.str();
  EXPECT_EQ(nlohmann::json::parse(text.str()).size(), 1u);  // one geometry throughout
}

TEST(CompatWindowBoundsTest, ChangesGoStraightIntoTheOlderArrayFile) {
  strovel::testing::TempDir dir;
  auto sink = std::make_shared<strovel::testing::LogSink>();
  struct Windows : capture::WindowLookup {
    // Returns the same frame on every call, so repeated lookups see no change.
    std::optional<capture::WindowInfo> window(std::uint32_t id) override {
      capture::WindowInfo w;
      w.windowId = id;
      w.frame = {10, 20, 300, 200};
      return w;
    }
  };
  // Takes the same function for opening the file that the older policy sets, here without a
  // recorder around it.
  WindowBoundsChangesMetadataWriter writer("window-1-0", 7, dir.path(),
                                           strovel::testing::makeLogger(sink),
                                           std::make_shared<Windows>(), openOlderJSONArrayFile);
  auto image = std::make_shared<platform::media::PixelBuffer>(platform::media::PixelFormat::bgra32,
                                                              300, 200);
  auto buffer = platform::media::SampleBuffer::image(image, MediaTime(1, 1), MediaTime(1, 30));
  // Done before the first append, which is handed only a sample buffer, without the rectangle and
  // numbers that CapturedFrame holds beside it.
  CapturedFrame::remember(CapturedFrame{buffer, {0, 0, 300, 200}, 1, 1});
  // Three buffers at 100, 101 and 102 s with unchanged bounds, which must give one item, not
  // three.
  for (int i = 0; i < 3; ++i) {
    writer.append(buffer.withTiming(MediaTime(100 + i, 1), MediaTime::invalid(), MediaTime(1, 30)));
  }
  // The file is read only after this, when the closing bracket checked below must be in place.
  writer.finish();
  std::ifstream in(dir.path() / "window-1-0-changes.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string raw = text.str();
  EXPECT_EQ(raw.rfind("[\n{", 0), 0u) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 2), "\n]");
  auto items = nlohmann::json::parse(raw);
  // Stops the test on a wrong count, since the next line reads the first item.
  ASSERT_EQ(items.size(), 1u);  // one geometry, one item
  EXPECT_EQ(items[0]["windowBounds"]["x"], 10.0);
}

}  // namespace
}  // namespace strovel::compat
