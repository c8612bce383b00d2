// The window recorder's rules without an X server: geometry from injected displays, the
// construction and set-up failures, the abort rules it shares with the display recorder, and
// the window's change file over scripted window look-ups.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <platform/capture/CaptureStream.h>
#include <platform/media/PixelBuffer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/RecorderStream.h>
#include <strovel/ScreenCaptureKitRecorders/WindowBoundsChangesMetadataWriter.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorderError.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorderOutput.h>
#include <strovel/Utilities/Globals.h>

#include "FakeStream.h"
#include "SessionTestSupport.h"
#include "StdOutPipe.h"

namespace strovel {
namespace {

namespace capture = platform::capture;
using capture::DisplayInfo;
using capture::DisplayMode;
using capture::ScreenRect;
using capture::WindowInfo;
using json = nlohmann::json;
using testing::FakeStream;

// Runs the window recorder on made-up displays, windows and streams, from plain geometry up to the
// files and log lines it leaves behind. WindowHarness supplies the backend, and its closures read
// the harness fields when called, so a test can change the windows, the permission or the stream
// control between make and setup. The abort test drives the window and display recorders through
// one set of closures and listens on a global handler that it must clear again. The last tests use
// the change-file writer and the stream wrapper directly, without a recorder.
DisplayInfo display(std::uint32_t id, ScreenRect bounds, std::optional<DisplayMode> mode) {
  return {id, bounds, mode, true, false};
}

// Pixel sizes come first and point sizes after them, so mode(1920, 2, 60) is 3840 by 1200 pixels
// over 1920 by 600 points. The height is fixed because the expected scales depend on the width.
DisplayMode mode(std::int64_t width, std::int64_t scale, double rate) {
  return {width * scale, 600 * scale, width, 600, rate};
}

WindowInfo window(std::uint32_t id, ScreenRect frame) {
  WindowInfo w;
  w.windowId = id;
  w.frame = frame;
  w.isOnScreen = true;
  return w;
}

TEST(WindowRecorderOutputTest, GeometryFromTheDisplay) {
  // The scale is the mode's pixel width over its point width, and falls back to 2 when there is no
  // mode or its width is 0. The rate falls back to 30 when there is no mode or it reports 0. The
  // two fall back separately: a mode of width 0 at 60 Hz gives scale 2 and still 60.
  struct Case {
    const char* name;
    std::optional<DisplayMode> mode;
    ScreenRect frame;
    std::int64_t scale;
    double rate;
    // The shortest frame duration is 1 over the rate with its fraction cut off, so 59.94 Hz gives
    // 1/59 s while the reported rate stays 59.94.
    std::int32_t timescale;
    // Fractions of a point must not add a pixel: 800.6 points at scale 2 give 1600 and not 1601.
    int streamWidth, streamHeight;  // the capture stream
    // The movie is limited in size while the stream is not. 6000 by 4000 is captured whole and
    // written at 0.576 of that, 3456 by 2304, which keeps the 3:2 shape.
    int writerWidth, writerHeight;  // the movie
  } cases[] = {
      {"refresh rate 0", mode(1920, 1, 0), {0, 0, 640, 480}, 1, 30, 30, 640, 480, 640, 480},
      {"59.94 Hz", mode(1920, 1, 59.94), {0, 0, 640, 480}, 1, 59.94, 59, 640, 480, 640, 480},
      {"no mode", std::nullopt, {0, 0, 640, 480}, 2, 30, 30, 1280, 960, 1280, 960},
      {"mode of width 0", mode(0, 1, 60), {0, 0, 640, 480}, 2, 60, 60, 1280, 960, 1280, 960},
      {"fractional points",
       mode(1920, 2, 60),
       {0, 0, 800.6, 600.2},
       2,
       60,
       60,
       1600,
       1200,
       1600,
       1200},
      {"above the limit", mode(3000, 2, 60), {0, 0, 3000, 2000}, 2, 60, 60, 6000, 4000, 3456, 2304},
  };
  for (const auto& c : cases) {
    auto out =
        WindowRecorderOutput::make(window(1, c.frame), display(1, {0, 0, 1920, 1080}, c.mode));
    EXPECT_EQ(out.initialDisplayScaleFactor, c.scale) << c.name;
    EXPECT_DOUBLE_EQ(out.initialDisplayRefreshRate, c.rate) << c.name;
    EXPECT_EQ(out.minFrameDuration.value(), 1) << c.name;
    EXPECT_EQ(out.minFrameDuration.timescale(), c.timescale) << c.name;
    EXPECT_EQ(out.streamWidth(c.frame.width), c.streamWidth) << c.name;
    EXPECT_EQ(out.streamHeight(c.frame.height), c.streamHeight) << c.name;
    EXPECT_EQ(out.assetWriterSettings.outputSettings.width, c.writerWidth) << c.name;
    EXPECT_EQ(out.assetWriterSettings.outputSettings.height, c.writerHeight) << c.name;
    EXPECT_EQ(out.initialWindowBounds, c.frame) << c.name;
  }
  try {
    // A width of 0.2 points is above zero but comes to no whole pixel even at the fallback scale
    // of 2, so the size has to be refused.
    WindowRecorderOutput::make(window(1, {0, 0, 0.2, 100}), display(1, {0, 0, 10, 10}, {}));
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::internalError);
    // Searching backwards from position 0 can match at the very start alone, so this compares the
    // beginning of the message and leaves the values after it open.
    EXPECT_EQ(e.message().rfind("Computed videoSize is invalid. window.frame.cgRect.size:", 0), 0u)
        << e.message();
  }
  try {
    // A rate of 0.5 is not 0, so the fallback to 30 does not apply, yet cutting its fraction gives
    // a timescale of 0, from which no duration can be made.
    WindowRecorderOutput::make(window(1, {0, 0, 100, 100}),
                               display(1, {0, 0, 10, 10}, mode(10, 1, 0.5)));
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(
        e.message().rfind("Computed minFrameDuration is invalid. initialDisplayRefreshRate:", 0),
        0u);
  }
}

TEST(WindowPlacementTest, FitsAtItsOwnSizeOrScalesDownKeepingItsAspect) {
  // The scale is the smallest of 1, frame width over width and frame height over height, so a
  // window is never enlarged. For 800 by 300 in 400 by 300 that is the smallest of 1, 0.5 and 1,
  // giving 400 by 150. The last case checks that 1000 times 0.003 fills 3 pixels and does not end
  // one short.
  struct Case {
    int width, height, frameWidth, frameHeight;
    int contentWidth, contentHeight;
    double scale;
  } cases[] = {
      {400, 300, 400, 300, 400, 300, 1},    // the size at set-up
      {200, 150, 400, 300, 200, 150, 1},    // shrunk: at its own size, top-left
      {800, 300, 400, 300, 400, 150, 0.5},  // wider than the frame
      {400, 600, 400, 300, 200, 300, 0.5},  // taller than the frame
      {1000, 1000, 3, 3, 3, 3, 0.003},
  };
  for (const auto& c : cases) {
    auto p = capture::fitWindow(10, 20, c.width, c.height, c.frameWidth, c.frameHeight);
    EXPECT_EQ(p.contentWidth, c.contentWidth) << c.width << "x" << c.height;
    EXPECT_EQ(p.contentHeight, c.contentHeight) << c.width << "x" << c.height;
    EXPECT_DOUBLE_EQ(p.scale, c.scale) << c.width << "x" << c.height;
    // The window's position passes through unscaled.
    EXPECT_EQ(p.x, 10);
  }
}

class Displays : public capture::DisplaySource {
 public:
  // Public so that tests can add displays. The one given here has scale 2 and 60 Hz, from which
  // the sizes and rates expected of the recorder follow.
  std::vector<DisplayInfo> displays{display(5, {0, 0, 1920, 1080}, mode(1920, 2, 60))};
  std::vector<DisplayInfo> activeDisplays() override { return displays; }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t) override { return std::nullopt; }
};

// A window list whose one window tests move, rescale or take away.
class ScriptedWindows : public capture::WindowLookup {
 public:
  // An empty value takes the window away until the next call. The lock lets a test move the window
  // while another thread looks it up.
  void set(std::optional<ScreenRect> frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
  }
  std::optional<WindowInfo> window(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    if (!frame_) return std::nullopt;
    // The qualification is needed because this method hides the free function of the same name.
    // The id asked for is echoed back, so the look-up answers for any window.
    return strovel::window(id, *frame_);
  }

 private:
  std::mutex mutex_;
  // The same frame as the window in WindowHarness, so a recorder sees no move unless a test makes
  // one.
  std::optional<ScreenRect> frame_ = ScreenRect{10, 20, 800.6, 600.2};
};

// The backend's closures point back to this object, so it has to outlive the recorders made from
// it.
struct WindowHarness {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<Displays> displays = std::make_shared<Displays>();
  std::shared_ptr<ScriptedWindows> lookup = std::make_shared<ScriptedWindows>();
  std::shared_ptr<FakeStream::Control> control = std::make_shared<FakeStream::Control>();
  std::vector<WindowInfo> windows{window(7, {10, 20, 800.6, 600.2})};
  bool granted = true;
  // Set by the window list's closure, which lets a test prove that the list was not asked for.
  bool windowsRead = false;

  WindowCaptureBackend backend() {
    WindowCaptureBackend b;
    b.accessGranted = [this] { return granted; };
    b.onScreenWindows = [this] {
      windowsRead = true;
      return windows;
    };
    b.displays = displays;
    // Built anew at each call from the same windows and displays as the other closures, so
    // clearing the windows after make() is how a test lets one vanish before set-up.
    b.shareableContent = [this] {
      capture::ShareableContentSnapshot s;
      s.displays = displays->displays;
      s.windows = windows;
      return ShareableContent::Result{s, 1, false};
    };
    // Takes whichever control the harness holds when the stream is made. Replacing the control
    // earlier gives the next stream fresh flags.
    b.makeStream = [this](capture::StreamConfiguration c,
                          std::shared_ptr<platform::concurrency::SerialQueue> q) {
      return std::make_unique<FakeStream>(std::move(c), std::move(q), control);
    };
    b.windowLookup = lookup;
    return b;
  }
  std::shared_ptr<WindowRecorder> make(std::uint32_t windowId = 7) {
    configuration::Window config;
    config.windowId = windowId;
    return WindowRecorder::make("window-1", config, dir.path(), testing::makeLogger(sink),
                                backend());
  }
};

TEST(WindowRecorderTest, ConstructionChecksAccessWindowAndDisplay) {
  WindowHarness h;
  h.granted = false;
  try {
    h.make();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::screenRecordingAccess);
    EXPECT_EQ(e.errorTitle(), "missingPermission: screenRecordingAccess");
  }
  EXPECT_FALSE(h.windowsRead);  // refused before the window list is read
  h.granted = true;
  try {
    // The harness lists window 7 alone, so 8 passes the permission check and fails at the window
    // look-up.
    h.make(8);
    FAIL();
  } catch (const WindowRecorderError& e) {
    EXPECT_EQ(e.code(), WindowRecorderError::Code::notAvailableWindow);
    EXPECT_STREQ(e.what(), "WindowRecorderError.notAvailableWindow(8)");
  }
  // Mostly visible, but its origin is above and left of every display.
  h.windows = {window(7, {-10, -10, 500, 500})};
  try {
    h.make();
    FAIL();
  } catch (const WindowRecorderError& e) {
    EXPECT_EQ(e.code(), WindowRecorderError::Code::couldNotFindDisplay);
    EXPECT_STREQ(e.what(), "WindowRecorderError.couldNotFindDisplay");
  }
  // The display's right edge belongs to the next display.
  h.displays->displays.push_back(display(6, {1920, 0, 1280, 1024}, mode(1280, 1, 75)));
  h.windows = {window(7, {1920, 0, 100, 100})};
  // The origin at x = 1920 lies just past display 5, which covers 0 up to but not including 1920.
  // The rate tells which display was chosen: 75 Hz is the second one's, 60 Hz would be the first
  // one's.
  EXPECT_DOUBLE_EQ(h.make()->output().initialDisplayRefreshRate, 75);
}

TEST(WindowRecorderTest, SetupStreamsTheWindowAtItsScaledSize) {
  WindowHarness h;
  auto recorder = h.make();
  recorder->setup();
  const auto& config = h.control->configuration;
  EXPECT_EQ(config.filter.kind, capture::ContentFilter::Kind::singleWindow);
  EXPECT_EQ(config.filter.windowIds, std::vector<std::uint32_t>{7});
  // 800.6 points lose their fraction and are doubled for the display's scale of 2; the height goes
  // from 600.2 to 1200 in the same way.
  EXPECT_EQ(config.width, 1600);
  EXPECT_EQ(config.height, 1200);
  EXPECT_EQ(config.minimumFrameInterval.timescale(), 60);
  EXPECT_FALSE(config.showsCursor);
  EXPECT_TRUE(recorder->isClockTrusted());
  const auto output = recorder->cleanup();
  const auto* entry = output.payloadIf<metadata::Window>();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->sessions.empty());
  EXPECT_TRUE(h.control->stopped);

  // Gone from the shareable content by set-up.
  WindowHarness gone;
  // Construction succeeds while the window is still listed. Set-up has to look for it again and
  // must not rely on what was found earlier.
  auto late = gone.make();
  gone.windows.clear();
  EXPECT_THROW(late->setup(), WindowRecorderError);
  // Unlike the timeout in the next test, this refusal comes before a stream runs, so there is
  // nothing to stop.
  EXPECT_FALSE(gone.control->started);
}

TEST(WindowRecorderTest, SetupWithoutFramesFailsAndStopsTheStream) {
  WindowHarness h;
  h.control->frames = 0;
  auto recorder = h.make();
  try {
    recorder->setup();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Timeout waiting for frame WindowRecorder: window-1");
    EXPECT_EQ(e.errorTitle(), "internalError: Timeout waiting for frame WindowRecorder: window-1");
    EXPECT_EQ(e.userMessage(),
              "Cannot record your window. If this error persists, try rebooting your computer.");
  }
  EXPECT_TRUE(h.control->started);
  // No cleanup() is called here: a set-up that fails after starting the stream has to stop it on
  // its own.
  EXPECT_TRUE(h.control->stopped);
}

// The abort rules of both frame recorders: a stream that stops by itself leaves the clean-up to
// complete the writers without stopping the stream; a writer failure is never replaced by a
// later stop, so the clean-up still refuses to report success.
TEST(FrameRecorderAbortTest, StoppedCleansUpAndFailedIsNeverReplaced) {
  // Declared ahead of the recorders because the global handler refers to it. The mutex is there
  // because reports can come from a thread other than the test's.
  struct Reported {
    std::mutex mutex;
    std::vector<RecorderAbortMode> modes;
  } reported;
  Globals::setHandleRecorderAbortedRecording([&](std::exception_ptr, RecorderAbortMode mode) {
    std::lock_guard lock(reported.mutex);
    reported.modes.push_back(mode);
  });
  // Hides the recorder's type behind closures so that the same steps run on both. Each closure
  // holds the recorder by shared pointer and so keeps it alive.
  struct Driven {
    std::function<void(std::exception_ptr)> stop, fail;
    std::function<std::optional<RecorderAbortMode>()> aborted;
    std::function<Metadata::RecorderOutput()> cleanup;
  };
  WindowHarness windows;
  testing::StdOutPipe stdOut;
  std::vector<std::pair<std::string, std::function<Driven(std::shared_ptr<void>&)>>> recorders = {
      {"window",
       [&](std::shared_ptr<void>& keep) {
         auto r = windows.make();
         r->setup();
         keep = r;
         return Driven{[r](auto e) { r->onStopError(e); }, [r](auto e) { r->onWriterFailure(e); },
                       [r] { return r->recordingAborted(); }, [r] { return r->cleanup(); }};
       }},
      {"display", [&](std::shared_ptr<void>& keep) {
         DisplayCaptureBackend b;
         b.accessGranted = [] { return true; };
         b.displays = windows.displays;
         b.shareableContent = [&] {
           capture::ShareableContentSnapshot s;
           s.displays = windows.displays->displays;
           return ShareableContent::Result{s, 1, false};
         };
         // The backend made here is temporary, but the copied closure points to the harness and
         // not to the backend, so it stays valid and picks up the control of the current round.
         b.makeStream = windows.backend().makeStream;
         configuration::Display config;
         // The id of the sole display in the harness.
         config.displayId = 5;
         auto r = DisplayRecorder::make("display-1", config, windows.dir.path(), stdOut.writer(),
                                        testing::makeLogger(windows.sink), b);
         r->setup();
         keep = r;
         return Driven{[r](auto e) { r->onStopError(e); }, [r](auto e) { r->onWriterFailure(e); },
                       [r] { return r->recordingAborted(); }, [r] { return r->cleanup(); }};
       }}};
  for (auto& [name, make] : recorders) {
    {  // stopped
      std::shared_ptr<void> keep;
      // A new control for each round, put in place before the stream is made, because a stopped
      // flag left over from an earlier round would spoil the checks below.
      windows.control = std::make_shared<FakeStream::Control>();
      Driven d = make(keep);
      // A stop without an error still counts as an abort.
      d.stop(nullptr);
      EXPECT_EQ(d.aborted(), RecorderAbortMode::stopped) << name;
      EXPECT_NO_THROW(d.cleanup()) << name;
      EXPECT_FALSE(windows.control->stopped) << name;  // left alone: it stopped by itself
    }
    {  // failed, then the stream's stop
      std::shared_ptr<void> keep;
      windows.control = std::make_shared<FakeStream::Control>();
      Driven d = make(keep);
      d.fail(std::make_exception_ptr(std::runtime_error("the writer failed")));
      d.stop(nullptr);
      EXPECT_EQ(d.aborted(), RecorderAbortMode::failed) << name;
      try {
        d.cleanup();
        FAIL() << name;
      } catch (const StrovelError& e) {
        EXPECT_EQ(e.message(), "Received cleanup after fatal error, unable to do so.") << name;
      }
      // The failure asked the stream to stop.
      for (int i = 0; i < 200 && !windows.control->stopped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(windows.control->stopped) << name;
    }
  }
  {
    std::lock_guard lock(reported.mutex);
    // Three reports for each recorder from two rounds: stopped from the first, then failed and
    // stopped from the second. The handler thus hears of the stop that follows a failure, even
    // though recordingAborted() stays at failed.
    const std::vector<RecorderAbortMode> expected = {
        RecorderAbortMode::stopped, RecorderAbortMode::failed, RecorderAbortMode::stopped,
        RecorderAbortMode::stopped, RecorderAbortMode::failed, RecorderAbortMode::stopped};
    EXPECT_EQ(reported.modes, expected);
  }
  // The handler refers to locals of this test and would dangle if it stayed registered.
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

// A written sample as the session writer hands it on: a copy of a frame's image with its own
// time, the frame's attachments kept by the coordinator.
platform::media::SampleBuffer writtenFrame(double seconds, double contentScale = 1,
                                           ScreenRect contentRect = {0, 0, 800, 600}) {
  // The pixels are never looked at, so a tiny image will do whatever the content rectangle says.
  auto image =
      std::make_shared<platform::media::PixelBuffer>(platform::media::PixelFormat::bgra32, 16, 16);
  auto buffer = platform::media::SampleBuffer::image(
      image, platform::media::MediaTime::fromSeconds(seconds, 1'000'000'000),
      platform::media::MediaTime(1, 30));
  // The rectangle and scale are registered here and are not passed to the copy returned below. The
  // writer has to find them again from that copy, as it does for samples from a real session.
  CapturedFrame::remember(CapturedFrame{buffer, contentRect, contentScale, 1});
  return buffer.withTiming(platform::media::MediaTime::fromSeconds(seconds, 1'000'000'000),
                           platform::media::MediaTime::invalid(),
                           platform::media::MediaTime(1, 30));
}

json readArray(const std::filesystem::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

TEST(WindowBoundsChangesTest, OneItemPerChange) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  auto windows = std::make_shared<ScriptedWindows>();
  // Whole points replace the fractional default, so the expected bounds can be compared exactly.
  windows->set(ScreenRect{10, 20, 800, 600});
  WindowBoundsChangesMetadataWriter writer("window-1-0", 7, dir.path(), testing::makeLogger(sink),
                                           windows);
  EXPECT_EQ(writer.outputURL(), dir.path() / "window-1-0-changes.json");
  // Samples that are no captured frames: logged once.
  auto silence = platform::media::SampleBuffer::audio(std::vector<float>(64), 2, 48000,
                                                      platform::media::MediaTime(0, 48000));
  // Three unusable samples against one expected log line show that the message is not repeated.
  for (int i = 0; i < 3; ++i) writer.append(silence);
  writer.append(writtenFrame(100.0));  // the first usable sample: an item
  writer.append(writtenFrame(100.1));  // unchanged: nothing, whatever the time
  windows->set(ScreenRect{11, 20, 800, 600});
  writer.append(writtenFrame(100.2));                         // moved by one point
  writer.append(writtenFrame(100.3, 0.5, {0, 0, 400, 300}));  // the scale alone
  windows->set(std::nullopt);
  writer.append(writtenFrame(100.4, 0.5, {0, 0, 400, 300}));  // gone: a warning
  // The miss must not reset what the writer compares with. If it forgot the last item when the
  // window vanished, the return to the same place would add a fifth item.
  windows->set(ScreenRect{11, 20, 800, 600});
  writer.append(writtenFrame(100.5, 0.5, {0, 0, 400, 300}));  // back where it was: nothing
  windows->set(ScreenRect{50, 60, 800, 600});
  writer.append(writtenFrame(100.6, 0.5, {0, 0, 400, 300}));  // back elsewhere
  writer.finish();

  EXPECT_EQ(sink->count("Unable to write metadata, sample buffer can't be converted to "
                        "CapturedFrame. (This error will only be logged once.)"),
            1u);
  EXPECT_EQ(sink->count("Can't find window in WindowRecorder.updateBounds(frame:session:)"), 1u);
  const json items = readArray(dir.path() / "window-1-0-changes.json");
  // Seven frames give four items: the first one, the move at 100.2, the scale at 100.3 and the new
  // place at 100.6.
  ASSERT_EQ(items.size(), 4u) << items.dump();
  // The process-wide clock bases turn the frames' seconds into the expected times. The tolerance
  // of 0.001 ms below leaves room for rounding in the conversion.
  const ClockBases& clocks = ClockBases::process();
  // The recording scale is the inverse of the frame's content scale: 0.5 is expected as 2. The
  // content width is the frame's own, 400 once the scale has changed.
  struct Expected {
    double x, seconds, contentWidth, scale;
  } expected[] = {
      {10, 100.0, 800, 1}, {11, 100.2, 800, 1}, {11, 100.3, 400, 2}, {50, 100.6, 400, 2}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json& item = items[i];
    // The y value is 20 for the first three items and 20 + 40 = 60 for the last, which was written
    // after the move to (50, 60).
    EXPECT_EQ(item["windowBounds"], (json{{"x", expected[i].x},
                                          {"y", 20.0 + 40 * (i == 3)},
                                          {"width", 800.0},
                                          {"height", 600.0}}))
        << i;
    EXPECT_EQ(item["contentRect"]["x"], 0.0);
    EXPECT_EQ(item["contentRect"]["y"], 0.0);
    EXPECT_DOUBLE_EQ(item["contentRect"]["width"].get<double>(), expected[i].contentWidth) << i;
    EXPECT_DOUBLE_EQ(item["recordingScale"].get<double>(), expected[i].scale) << i;
    EXPECT_NEAR(item["processTimeStartMs"].get<double>(), clocks.processTimeMs(expected[i].seconds),
                1e-3)
        << i;
    EXPECT_NEAR(item["unixStartMs"].get<double>(), clocks.unixMs(expected[i].seconds), 1e-3) << i;
  }
  // Finished: a second finish, or a change after it, has lost its way to the file.
  for (auto step : {std::function<void()>([&] { writer.finish(); }), std::function<void()>([&] {
                      // Unchanged samples write nothing, so the window is moved to make sure that
                      // the append tries to reach the finished file.
                      windows->set(ScreenRect{0, 0, 10, 10});
                      writer.append(writtenFrame(101.0));
                    })}) {
    try {
      step();
      FAIL();
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.errorTitle(), "internalError: Lost reference to continuation.");
    }
  }

  // A session without a usable sample: an empty array.
  WindowBoundsChangesMetadataWriter empty("window-1-1", 7, dir.path(), testing::makeLogger(sink),
                                          windows);
  // Finishing has to complete the array even when nothing was appended, or the file would not
  // parse as JSON.
  empty.finish();
  EXPECT_EQ(readArray(dir.path() / "window-1-1-changes.json"), json::array());
}

// The clean-up's stop tells of the frames the stream dropped, and only when it dropped some.
TEST(RecorderStreamTest, CleanupLogsTheFramesTheStreamDropped) {
  // Does nothing but report a fixed drop count, so the log lines depend on that number alone.
  struct DroppingStream : capture::CaptureStream {
    explicit DroppingStream(std::int64_t dropped) : dropped(dropped) {}
    void setSampleHandler(SampleHandler) override {}
    void setStopHandler(StopHandler) override {}
    void start() override {}
    void stop() override {}
    std::int64_t droppedFrames() const override { return dropped; }
    std::int64_t dropped;
  };
  const std::string message =
      "Stream capture dropped frames while earlier ones were still handled.";
  for (const std::int64_t dropped : {0, 3}) {
    auto sink = std::make_shared<testing::LogSink>();
    RecorderStream stream(testing::makeLogger(sink), "WindowRecorder: w");
    stream.set(std::make_unique<DroppingStream>(dropped));
    stream.stopForCleanup();
    // Logged once whatever the count is; the drop message comes in addition to it.
    EXPECT_EQ(sink->count("Stopped stream capture."), 1u);
    const auto line = sink->find(message);
    // The line must be missing for 0 and present for 3. That is why the check of the metadata
    // below can name 3 outright; the value is kept there as text.
    ASSERT_EQ(line.has_value(), dropped > 0) << dropped;
    if (line) {
      EXPECT_EQ(line->level, platform::log::LogLevel::warning);
      EXPECT_EQ(line->metadata.at("droppedFrames"), "3");
    }
  }
}

}  // namespace
}  // namespace strovel
