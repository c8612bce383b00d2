// The display recorder's rules without an X server: video size, output geometry, the content
// filter, the guarded read of the shareable content, and the recorder's set-up and frame path
// over an injected display list and capture stream.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/media/PixelBuffer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayContentFilter.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderError.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderOutput.h>
#include <strovel/ScreenCaptureKitRecorders/ShareableContent.h>
#include <strovel/ScreenCaptureKitRecorders/VideoSize.h>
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

// Width and height are in points; the mode's pixel size is the points times `scale`, all cut to
// whole numbers. So display(1, 1512, 982, 2) has a mode of 3024 x 1964 pixels over 1512 x 982
// points, while `bounds` keeps the uncut doubles.
DisplayInfo display(std::uint32_t id, double w, double h, std::int64_t scale = 1, double rate = 60,
                    double x = 0, double y = 0) {
  return {id,
          {x, y, w, h},
          DisplayMode{std::int64_t(w) * scale, std::int64_t(h) * scale, std::int64_t(w),
                      std::int64_t(h), rate},
          true,
          false};
}

TEST(VideoSizeTest, ScalesIntoTheLimitAndCutsTowardZero) {
  // The smaller of the two limit ratios applies to both sides, and never enlarges. For 3600 x 2338
  // pixels the ratios are 4096/3600 = 1.138 and 2304/2338 = 0.985, so the width becomes 3547.6,
  // cut to 3547. For 6880 x 2880 the width decides: 2880 * 4096/6880 = 1714.6, cut to 1714.
  // Cutting 100.7 before doubling it would give 200, not 201.
  struct Case {
    double w, h;
    std::int64_t scale;
    VideoSize expected;
  } cases[] = {
      {1800, 1169, 2, {3547, 2304}},  // 3600 x 2338 pixels
      {2048, 1152, 2, {4096, 2304}},  // a ratio of exactly 1 is kept
      {100.7, 50.2, 2, {201, 100}},   // multiplied first, cut afterwards
      {2560, 1440, 2, {4096, 2304}}, {3440, 1440, 2, {4096, 1714}},
      {1920, 1080, 1, {1920, 1080}}, {0, 1080, 1, {0, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoSize::make(c.w, c.h, c.scale, 4096, 2304), c.expected) << c.w << "x" << c.h;
  }
  // Converting a NaN to an integer is undefined in C++, so the width has to be settled as 0 before
  // any cast.
  EXPECT_EQ(VideoSize::make(std::nan(""), 10, 1, 4096, 2304).width, 0);
}

TEST(DisplayRecorderOutputTest, GeometryAndRates) {
  // Without a crop rectangle the whole display is recorded: the video takes the mode's pixels, the
  // bounds stay in points, and the scale of 0.5 is 1512 points over 3024 pixels.
  auto out = DisplayRecorderOutput::make(display(1, 1512, 982, 2), std::nullopt, std::nullopt);
  EXPECT_EQ(out.videoSize, (VideoSize{3024, 1964}));
  EXPECT_DOUBLE_EQ(out.recordingScale, 0.5);
  EXPECT_EQ(out.recordBounds, (ScreenRect{0, 0, 1512, 982}));
  EXPECT_FALSE(out.cropRect);

  // Refresh rate 0 (as Xvfb reports): 30 Hz. 59.94 Hz gives 1/59 s.
  EXPECT_DOUBLE_EQ(
      DisplayRecorderOutput::make(display(1, 800, 600, 1, 0), std::nullopt, std::nullopt)
          .displayRefreshRate,
      30);
  auto ntsc =
      DisplayRecorderOutput::make(display(1, 800, 600, 1, 59.94), std::nullopt, std::nullopt);
  // The rate is cut to a whole number, not rounded: rounding 59.94 would give a timescale of 60.
  EXPECT_EQ(ntsc.minFrameDuration.timescale(), 59);

  // A mode without a width in points is no reason to divide by zero: it counts as no mode.
  DisplayInfo zero = display(1, 800, 600);
  zero.mode->width = 0;
  // The helper built this mode at scale 1, so a 2 here can only come from the fallback for a
  // missing mode.
  EXPECT_EQ(DisplayRecorderOutput::make(zero, std::nullopt, std::nullopt).displayScaleFactor, 2);
  DisplayInfo none = display(1, 800, 600);
  none.mode.reset();
  auto noMode = DisplayRecorderOutput::make(none, std::nullopt, std::nullopt);
  EXPECT_EQ(noMode.displayScaleFactor, 2);
  // The helper's 60 Hz went away with the mode; the rate falls back to the same 30 as a reported
  // rate of 0.
  EXPECT_DOUBLE_EQ(noMode.displayRefreshRate, 30);
}

TEST(DisplayRecorderOutputTest, CropRectangles) {
  using configuration::CropRect;
  using configuration::YAxis;
  // Bottom-based on a display 1080 high at (100, 50): display-local (0, 480, 800, 600).
  auto bottom = DisplayRecorderOutput::make(
      display(1, 1920, 1080, 1, 60, 100, 50),
      CropRect{YAxis::bottomBasedIncreasingUpwards, 0, 0, 800, 600}, std::nullopt);
  // The crop rectangle is local to the display and counts from the top: 1080 - 0 - 600 = 480.
  EXPECT_EQ(*bottom.cropRect, (ScreenRect{0, 480, 800, 600}));
  // The recorded bounds are global, so the display's origin is added: 100 + 0 and 50 + 480.
  EXPECT_EQ(bottom.recordBounds, (ScreenRect{100, 530, 800, 600}));
  EXPECT_EQ(bottom.videoSize, (VideoSize{800, 600}));

  // Reaching 100 points past the right edge: clipped.
  auto clipped = DisplayRecorderOutput::make(
      display(1, 1920, 1080), CropRect{YAxis::topBasedIncreasingDownwards, 1620, 0, 400, 200},
      std::nullopt);
  // From x = 1620 only 1920 - 1620 = 300 of the 400 points lie on the display; the height fits and
  // stays 200.
  EXPECT_EQ(clipped.videoSize, (VideoSize{300, 200}));

  // Entirely outside: refused.
  try {
    // x = 3000 lies beyond the display's width of 1920, so nothing is left after clipping, and the
    // error must come from `make` itself.
    DisplayRecorderOutput::make(display(1, 1920, 1080),
                                CropRect{YAxis::topBasedIncreasingDownwards, 3000, 0, 10, 10},
                                std::nullopt);
    FAIL() << "no error";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
    // `rfind` with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(e.message().rfind("Computed videoSize is invalid. configuration.cropRect:", 0), 0u)
        << e.message();
  }
}

capture::WindowInfo window(std::uint32_t id, std::int64_t layer, std::optional<std::string> title,
                           std::int32_t pid = 0) {
  capture::WindowInfo w;
  w.windowId = id;
  w.layer = layer;
  w.title = std::move(title);
  w.ownerPid = pid;
  return w;
}

TEST(DisplayContentFilterTest, Forms) {
  using Kind = capture::ContentFilter::Kind;
  capture::ShareableContentSnapshot content;
  content.displays = {display(5, 1920, 1080)};
  content.windows = {window(7, 0, "Editor"), window(8, 0, "Terminal")};
  struct Case {
    const char* name;
    std::vector<capture::WindowInfo> windows;
    // An unset list differs from a list that matches something: only with both unset does the rule
    // for a top window named "Cursor" come into play in these cases.
    std::optional<std::vector<std::uint32_t>> included, excluded;
    Kind kind;
    std::vector<std::uint32_t> ids;
  } cases[] = {
      {"included once, unknown ids skipped",
       content.windows,
       std::vector<std::uint32_t>{7, 7, 99},
       std::nullopt,
       Kind::includingWindows,
       {7}},
      {"excluded",
       content.windows,
       std::nullopt,
       std::vector<std::uint32_t>{8},
       Kind::excludingWindows,
       {8}},
      {"nothing named", content.windows, std::nullopt, std::nullopt, Kind::wholeDisplay, {}},
      {"top window named Cursor",
       {window(7, 0, "Editor"), window(9, 25, "Cursor")},
       std::nullopt,
       std::nullopt,
       Kind::excludingWindows,
       {9}},
      {"lower-case cursor",
       {window(9, 25, "cursor")},
       std::nullopt,
       std::nullopt,
       Kind::wholeDisplay,
       {}},
      {"Cursor not on top",
       {window(9, 0, "Cursor"), window(7, 3, "Editor")},
       std::nullopt,
       std::nullopt,
       Kind::wholeDisplay,
       {}},
      {"equal top layers, the later wins",
       {window(9, 25, "Cursor"), window(7, 25, "Editor")},
       std::nullopt,
       std::nullopt,
       Kind::wholeDisplay,
       {}},
  };
  for (const auto& c : cases) {
    capture::ShareableContentSnapshot s = content;
    // The window list is part of each case because the result depends on it. With no ids
    // configured, the window with the highest layer is looked at, and it is excluded only if its
    // title is exactly "Cursor": layer 25 beats 0, and of two windows at 25 the later one counts.
    // For the ids {7, 7, 99}, the repeat collapses and 99, which no window has, drops out.
    s.windows = c.windows;
    configuration::Display config;
    config.displayId = 5;
    config.includedWindowIds = c.included;
    config.excludedWindowIds = c.excluded;
    auto filter = makeDisplayContentFilter(s, config);
    EXPECT_EQ(filter.filter.kind, c.kind) << c.name;
    EXPECT_EQ(filter.filter.windowIds, c.ids) << c.name;
  }

  // The snapshot holds display 5 only, so asking for 6 must fail, and the error text must carry
  // the id asked for.
  configuration::Display other;
  other.displayId = 6;
  try {
    makeDisplayContentFilter(content, other);
    FAIL();
  } catch (const DisplayRecorderError& e) {
    EXPECT_EQ(e.code(), DisplayRecorderError::Code::notAvailableDisplay);
    EXPECT_STREQ(e.what(), "DisplayRecorderError.notAvailableDisplay(6)");
  }
}

// Answers after the given delays, one per call; a negative delay hangs (until released).
class ScriptedProvider : public capture::ContentProvider {
 public:
  // With `fail` set, a call still waits out its delay first and then throws instead of answering.
  explicit ScriptedProvider(std::vector<double> delays, bool fail = false)
      : delays_(std::move(delays)), fail_(fail) {}
  ~ScriptedProvider() override { release(); }
  capture::ShareableContentSnapshot current() override {
    // Attempts overlap when an earlier one hangs, so the atomic increment gives every call its own
    // index.
    const int call = calls_++;
    // Calls past the end of the list hang too, so an empty list makes every call hang.
    const double delay = call < int(delays_.size()) ? delays_[call] : -1;
    std::unique_lock lock(mutex_);
    if (delay < 0) {
      // The wait gives up the mutex, so several calls can hang at once. The predicate covers
      // spurious wake-ups and a release that came before the wait began.
      released_cv_.wait(lock, [&] { return released_; });
    } else {
      released_cv_.wait_for(lock, std::chrono::duration<double>(delay), [&] { return released_; });
    }
    if (fail_) throw capture::CaptureError(capture::CaptureError::Code::noConnection, "scripted");
    capture::ShareableContentSnapshot s;
    // The display id carries the call's index, so a test can tell which call supplied the result.
    s.displays = {display(std::uint32_t(100 + call), 10, 10)};
    return s;
  }
  void release() {
    // The flag changes under the mutex; otherwise a waiter that has just tested it but is not yet
    // asleep could miss the notification.
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  int calls() const { return calls_; }

 private:
  std::vector<double> delays_;
  bool fail_;
  // Atomic because the test reads the count without the mutex, possibly while attempts are still
  // hanging.
  std::atomic<int> calls_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST(ShareableContentTest, AttemptsTimeOutRestartAndFailures) {
  // The third attempt gets half a second before the time-out, so that its thread starts in time
  // on a loaded machine.
  const ShareableContentTimeline fast{0.2, 0.4, 0.9};
  {  // the second attempt answers while the first one hangs
    // The second attempt starts at 0.2 s and answers at about 0.25 s, before the third would start
    // at 0.4 s.
    auto provider = std::make_shared<ScriptedProvider>(std::vector<double>{-1, 0.05});
    int restarts = 0;
    auto result = ShareableContent::make(
                      provider, [&] { ++restarts; }, fast)
                      ->getContentWithRestart();
    EXPECT_EQ(result.attempt, 2);
    EXPECT_FALSE(result.restarted);
    EXPECT_EQ(restarts, 0);
    // Lets the call that still hangs return, so that its wait does not outlast this case.
    provider->release();
  }
  {  // every attempt of the first pass hangs: one restart, then the second pass answers
    // A pass makes three attempts, so the fourth delay belongs to the first attempt of the second
    // pass.
    auto provider = std::make_shared<ScriptedProvider>(std::vector<double>{-1, -1, -1, 0.0});
    int restarts = 0;
    auto result = ShareableContent::make(
                      provider, [&] { ++restarts; }, fast)
                      ->getContentWithRestart();
    // Attempts are counted from 1 again in each pass; `restarted` tells the passes apart.
    EXPECT_EQ(result.attempt, 1);
    EXPECT_TRUE(result.restarted);
    EXPECT_EQ(restarts, 1);
    // 100 plus the call index 3: the answer came from the fourth call overall.
    EXPECT_EQ(result.content.displays.at(0).displayId, 103u);
    provider->release();
  }
  {  // everything hangs: two passes, one restart, a time-out
    auto provider = std::make_shared<ScriptedProvider>(std::vector<double>{});
    int restarts = 0;
    auto content = ShareableContent::make(
        provider, [&] { ++restarts; }, fast);
    EXPECT_THROW(content->getContentWithRestart(), ShareableContentTimeoutError);
    EXPECT_EQ(restarts, 1);
    // Two passes of three attempts each; a second time-out is final and brings no further restart.
    EXPECT_EQ(provider->calls(), 6);
    provider->release();
  }
  {  // an error of the first attempt ends the read at once, without a restart
    // The error arrives well before 0.2 s, when a second attempt would start, hence the single
    // call.
    auto provider = std::make_shared<ScriptedProvider>(std::vector<double>{0.0}, true);
    int restarts = 0;
    EXPECT_THROW(ShareableContent::make(
                     provider, [&] { ++restarts; }, fast)
                     ->getContentWithRestart(),
                 capture::CaptureError);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(provider->calls(), 1);
  }
}

class FakeDisplays : public capture::DisplaySource {
 public:
  // A refresh rate of 0 makes the recorder use 30 Hz, as on a display that reports none.
  std::vector<DisplayInfo> displays{display(5, 320, 240, 1, 0)};
  // Maps a mirroring display's id to the id of the display it mirrors; an id without an entry is
  // no mirror.
  std::map<std::uint32_t, std::uint32_t> mirrors;
  std::vector<DisplayInfo> activeDisplays() override { return displays; }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t id) override {
    auto it = mirrors.find(id);
    if (it == mirrors.end()) return std::nullopt;
    return it->second;
  }
};

using testing::FakeStream;

// The backend's functions hold a pointer to this harness, so it must outlive the recorders it
// makes. Tests declare it first, which destroys it last.
struct RecorderHarness {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
  std::shared_ptr<FakeStream::Control> control = std::make_shared<FakeStream::Control>();
  testing::StdOutPipe stdOut;
  bool granted = true;

  DisplayCaptureBackend backend() {
    DisplayCaptureBackend b;
    // Read at the time of the call, so a test can change `granted` between two recorders.
    b.accessGranted = [this] { return granted; };
    b.displays = displays;
    b.shareableContent = [this] {
      capture::ShareableContentSnapshot s;
      // Taken from the same list as the display source, so the active displays and the shareable
      // content agree.
      s.displays = displays->displays;
      return ShareableContent::Result{s, 1, false};
    };
    b.makeStream = [this](capture::StreamConfiguration c,
                          std::shared_ptr<platform::concurrency::SerialQueue> q) {
      // Streams share the harness's control, through which a test scripts the frames beforehand
      // and reads afterwards whether the stream was started or stopped.
      return std::make_unique<FakeStream>(std::move(c), std::move(q), control);
    };
    return b;
  }
  std::shared_ptr<DisplayRecorder> make(std::uint32_t displayId = 5) {
    configuration::Display config;
    config.displayId = displayId;
    return DisplayRecorder::make("display-1", config, dir.path(), stdOut.writer(),
                                 testing::makeLogger(sink), backend());
  }
  std::string readStdOut() { return stdOut.read(); }
};

TEST(DisplayRecorderTest, ConstructionChecksAccessAndDisplay) {
  RecorderHarness h;
  // Display 5 exists and is active, so the missing permission is the only reason for construction
  // to fail.
  h.granted = false;
  try {
    h.make();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::screenRecordingAccess);
    EXPECT_EQ(e.message(),
              "Screen capture permission is required to record (a part of) the display.");
    EXPECT_EQ(e.errorTitle(), "missingPermission: screenRecordingAccess");
    EXPECT_NE(
        e.standardErrorLine().find("\"errorTitle\":\"missingPermission: screenRecordingAccess\""),
        std::string::npos);
  }
  h.granted = true;
  // Display 9 is absent from the active list but has a mirror entry, so the error names the
  // mirrored display, 7. Display 6 has neither, so the error names 6 itself.
  h.displays->mirrors[9] = 7;
  struct Case {
    std::uint32_t id;
    DisplayRecorderError::Code code;
    std::uint32_t payload;
  } cases[] = {{9, DisplayRecorderError::Code::notActiveIsMirrorOf, 7},
               {6, DisplayRecorderError::Code::notActiveDisplay, 6}};
  for (const auto& c : cases) {
    try {
      h.make(c.id);
      FAIL() << c.id;
    } catch (const DisplayRecorderError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.displayId(), c.payload);
    }
  }
}

TEST(DisplayRecorderTest, SetupWithoutFramesFailsAndStopsTheStream) {
  RecorderHarness h;
  h.control->frames = 0;
  auto recorder = h.make();
  try {
    recorder->setup();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Timeout waiting for frame DisplayRecorder: display-1");
    EXPECT_EQ(e.userMessage(),
              "Cannot record your screen. If this error persists, try rebooting your computer.");
  }
  EXPECT_TRUE(h.control->started);
  // A set-up that gives up must also stop the stream it has already started.
  EXPECT_TRUE(h.control->stopped);
}

// A stream that stops delivering gives "noRecentFrames" lines every 10 s; a still screen (the
// stream reports idle frames, the repeater repeats the last one) is no stall.
TEST(DisplayRecorderTest, StallReportsNoRecentFramesButStillScreenDoesNot) {
  // Each recorder has its own harness, which keeps their standard output and logs apart.
  RecorderHarness stalled, still;
  stalled.control->frames = 5;
  still.control->frames = 5;
  still.control->idleAfter = true;
  auto a = stalled.make();
  auto b = still.make();
  a->setup();
  b->setup();
  EXPECT_TRUE(a->isClockTrusted());
  const auto start = std::chrono::steady_clock::now();
  std::string lines;
  // Polling ends at the first output, so the comparison below sees one line and not the next one
  // 10 s later. The 30 s bound keeps a missing line from hanging the test.
  while (lines.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lines = stalled.readStdOut();
  }
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(lines, "{\"strovel\":true,\"type\":\"noRecentFrames\",\"source\":\"display-1\"}\n");
  // The clock starts after both set-ups, when part of the 10 s may already have passed, so 9
  // leaves some room.
  EXPECT_GT(waited, 9.0);
  EXPECT_EQ(still.readStdOut(), "");
  EXPECT_GE(still.sink->count("Repeating capture frame."), 8u);
  EXPECT_EQ(stalled.sink->count("Didn't receive new frames for a few seconds"), 1u);
  // Clean-up of a recorder without sessions: an empty display entry, the stream stopped.
  auto output = b->cleanup();
  const auto* entry = output.payloadIf<metadata::Display>();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->sessions.empty());
  EXPECT_TRUE(still.control->stopped);
}

// A stream that stops by itself aborts the recording with `stopped`; clean-up then leaves the
// stream alone and still returns the entry.
TEST(DisplayRecorderTest, StreamStoppingByItselfAbortsAsStopped) {
  RecorderHarness h;
  h.control->frames = 3;
  h.control->stopBySelfAfterFrames = true;
  std::mutex mutex;
  std::vector<std::pair<std::string, RecorderAbortMode>> aborts;
  // The handler may run on another thread than the test, so the list is filled and read under the
  // mutex.
  Globals::setHandleRecorderAbortedRecording([&](std::exception_ptr e, RecorderAbortMode mode) {
    std::lock_guard lock(mutex);
    aborts.emplace_back(Globals::describe(e), mode);
  });
  auto recorder = h.make();
  recorder->setup();
  // The abort can arrive after `setup` has returned, so this polls for up to 500 * 10 ms = 5 s.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && !recorder->recordingAborted(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return recorder->recordingAborted().has_value();
  }());
  EXPECT_EQ(*recorder->recordingAborted(), RecorderAbortMode::stopped);
  {
    std::lock_guard lock(mutex);
    // A fatal check, because the next one reads the first element; it also shows that the abort is
    // reported just once.
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_NE(
        aborts[0].first.find("ScreenCaptureKit stopped without reporting any error information."),
        std::string::npos)
        << aborts[0].first;
  }
  EXPECT_NO_THROW(recorder->cleanup());
  // The flag would be set by a stop request from the recorder; a stream that has already ended
  // must not get one.
  EXPECT_FALSE(h.control->stopped);
  // The handler refers to this test's local variables, so it is cleared before they go out of
  // scope here.
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

}  // namespace
}  // namespace strovel
