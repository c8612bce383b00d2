#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/Task.h>
#include <platform/input/AccessibilityTrust.h>
#include <platform/input/InputError.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/CursorRecorder/Cursor.h>
#include <strovel/CursorRecorder/CursorRecorder.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/InputRecorder/InputEvent.h>
#include <strovel/InputRecorder/InputRecorder.h>
#include <strovel/InputRecorder/InputRecorderSession.h>
#include <strovel/Utilities/EventTap.h>
#include <strovel/Utilities/Globals.h>
#include <nlohmann/json.hpp>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

using platform::input::CursorImage;
using platform::input::DeviceEvent;
using platform::input::EventType;
using platform::input::maskBit;
namespace Flag = platform::input::ModifierFlag;
using testing::LogSink;
using testing::TempDir;

CursorImage image(std::uint32_t colour, double hotX = 0, std::uint32_t size = 2) {
  CursorImage i;
  i.width = i.height = size;
  i.hotspotX = hotX;
  i.argb.assign(std::size_t{size} * size, colour);
  return i;
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const StrovelError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(EventMaskTest, KeepsTheTwelveKindsAndRefusesTheRest) {
  auto all = InputEvent::supportedEventTypeMask();
  EXPECT_EQ(all, 0b1110'0000'0000'0000'1100'1111'1110ull);
  EXPECT_EQ(cgEventMask(all), all);
  EXPECT_EQ(cgEventMask(maskBit(EventType::keyDown)), maskBit(EventType::keyDown));
  struct Case {
    std::uint64_t mask;
    std::string message;
  };
  const Case refused[] = {
      {maskBit(EventType::flagsChanged),
       "Not all mask types are handled: EventTypeMask(rawValue: 4096)"},
      {all | maskBit(EventType::scrollWheel),
       "Not all mask types are handled: EventTypeMask(rawValue: 4194304)"},
      {maskBit(EventType::mouseEntered) | 1,
       "Not all mask types are handled: EventTypeMask(rawValue: 257)"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(messageOf([&] { cgEventMask(c.mask); }), c.message);
  }
}

TEST(CursorTest, CustomIdsDependOnTheImageAloneAndShapesHashLikeTheyCompare) {
  auto a = Cursor::custom(Cursor::Shape::of(image(0xFF000000)), {1, 2, 3});
  auto b = Cursor::custom(Cursor::Shape::of(image(0xFF000000, 1)), {1, 2, 3});
  EXPECT_EQ(a.id, b.id);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id, "custom-7037807198c22a7d2b0807371d763779a84fdfcf");  // SHA-1 of 01 02 03
  EXPECT_EQ(a.id.size(), 47u);
  Cursor::Shape zero{{0.0, 0.0}, {2, 2}};
  Cursor::Shape negativeZero{{-0.0, 0.0}, {2, 2}};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(std::hash<Cursor::Shape>{}(zero), std::hash<Cursor::Shape>{}(negativeZero));
}

TEST(CursorTest, SystemCursorsComeFromTheThemeTable) {
  ::testing::internal::CaptureStdout();
  auto cursors = Cursor::systemCursors([](const std::string& name) -> std::optional<CursorImage> {
    if (name == "left_ptr") return image(0xFF111111);
    if (name == "text") return image(0xFF222222);
    if (name == "hand1") return image(0xFF333333);
    return std::nullopt;
  });
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(cursors.size(), 3u);
  EXPECT_EQ(cursors[0].id, "arrow");
  EXPECT_EQ(cursors[1].id, "iBeam");
  EXPECT_EQ(cursors[2].id, "hand");
  EXPECT_TRUE(cursors[2].isPrivate && cursors[2].systemCursor);
  EXPECT_FALSE(cursors[0].isPrivate);
  EXPECT_NE(out.find(">>>> Missing busyButClickableCursor\n"), std::string::npos);
  EXPECT_NE(out.find(">>>> Missing _zoomOutCursor\n"), std::string::npos);
  EXPECT_EQ(out.find("_handCursor"), std::string::npos);
}

TEST(CursorTimelineTest, AnswersByTheObservationInForce) {
  CursorTimeline timeline;
  EXPECT_EQ(timeline.cursor(-5), CursorTimeline::QueryResult(CursorTimeline::NoCursorsCaptured{}));
  auto arrow = Cursor::fromImage("arrow", image(0xFF111111), true);
  auto repeat = Cursor::fromImage("arrowAgain", image(0xFF111111), true);
  auto dropped = timeline.preload({arrow, repeat});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].dropped.id, "arrowAgain");
  EXPECT_EQ(dropped[0].existing.id, "arrow");

  EXPECT_FALSE(timeline.capture(image(0xFF111111), 1.0, {10, 10}, 0));  // a known cursor
  auto custom = timeline.capture(image(0xFF999999), 2.0, {20, 20}, Flag::kShift);
  ASSERT_TRUE(custom);
  EXPECT_FALSE(custom->systemCursor);
  // Same place and shape: nothing read, only the last call's time moves.
  EXPECT_FALSE(timeline.capture(image(0xFF111111), 3.0, {20, 20}, 0));
  // Moving with the same cursor adds nothing.
  EXPECT_FALSE(timeline.capture(image(0xFF999999), 4.0, {30, 30}, 0));
  // Without image data: the shape is kept aside, the list unchanged.
  CursorImage empty = image(0xFF111111, 5);
  empty.argb.clear();
  EXPECT_FALSE(timeline.capture(empty, 5.0, {40, 40}, 0));
  EXPECT_EQ(timeline.cursorsMissingTiffRepresentation().size(), 1u);
  // The known custom cursor comes back after the arrow.
  EXPECT_FALSE(timeline.capture(image(0xFF111111), 6.0, {50, 50}, 0));
  EXPECT_FALSE(timeline.capture(image(0xFF999999), 7.0, {60, 60}, 0));

  CursorTimeline::Observation first{1.0, "arrow", {10, 10}, 0};
  CursorTimeline::Observation second{2.0, custom->id, {20, 20}, Flag::kShift};
  CursorTimeline::Observation third{6.0, "arrow", {50, 50}, 0};
  CursorTimeline::Observation fourth{7.0, custom->id, {60, 60}, 0};
  using R = CursorTimeline::QueryResult;
  struct Case {
    double at;
    R expected;
  };
  const Case cases[] = {
      {0.5, CursorTimeline::BeforeFirstCapture{first}},
      {1.0, CursorTimeline::Found{first}},
      {2.0, CursorTimeline::Found{second}},
      {5.9, CursorTimeline::Found{second}},
      {6.5, CursorTimeline::Found{third}},
      {7.0, CursorTimeline::Found{fourth}},
      {7.5, CursorTimeline::AfterLastCapture{fourth, 7.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(timeline.cursor(c.at), c.expected) << c.at;
  EXPECT_EQ(timeline.observations(2.0, 6.0), (std::vector{third}));
  EXPECT_TRUE(timeline.observations(6.0, 6.0).empty());
  EXPECT_EQ(timeline.observations(0, 100).size(), 4u);
  EXPECT_EQ(timeline.uniqueCursors().size(), 2u);
}

DeviceEvent event(EventType type, double t, std::optional<platform::input::Point> at = {{1, 2}}) {
  DeviceEvent e;
  e.type = type;
  e.timestamp = t;
  e.location = at;
  return e;
}

TEST(InputEventTest, RecordsFromTappedEvents) {
  auto drag = event(EventType::otherMouseDragged, Globals::processStart());
  drag.buttonNumber = 3;
  drag.modifierFlags = Flag::kCapsLock | Flag::kShift | Flag::kCommand | Flag::kNumericPad;
  auto record = InputEvent::make(drag, 0, "arrow");
  EXPECT_EQ(record.type, "mouseDragged");
  EXPECT_EQ(record.button, "other-3");
  EXPECT_EQ(record.processTimeMs, 0);
  EXPECT_EQ(record.activeModifiers, (std::set<std::string>{"capsLock", "shift", "command"}));
  nlohmann::json move = nlohmann::json::parse(
      platform::json::toJSON(InputEvent::make(event(EventType::mouseMoved, 1), 1, "a")));
  EXPECT_FALSE(move.contains("button"));
  EXPECT_EQ(move["activeModifiers"], nlohmann::json::array());

  auto key = event(EventType::keyDown, 1, std::nullopt);
  key.isARepeat = true;
  auto keyRecord = InputEvent::make(key, 1, "arrow");
  EXPECT_EQ(keyRecord.character, "");
  EXPECT_FALSE(keyRecord.cursorId);
  key.characters = "Q";
  key.charactersIgnoringModifiers = "q";
  keyRecord = InputEvent::make(key, 1, std::nullopt);
  EXPECT_EQ(keyRecord.character, "q");
  // The text form never shows what was typed.
  EXPECT_EQ(keyRecord.debugDescription().find("q "), std::string::npos);
  EXPECT_NE(keyRecord.debugDescription().find("isARepeat: true"), std::string::npos);
  auto moveText =
      InputEvent::make(event(EventType::mouseMoved, 1), 1, std::nullopt).debugDescription();
  EXPECT_NE(moveText.find(") cursor: ? button: none"), std::string::npos);

  EXPECT_EQ(messageOf([] {
              InputEvent::make(event(EventType::mouseEntered, 1), 1, {});
            }).rfind("Unexpected type: ", 0),
            0u);
  EXPECT_EQ(
      messageOf([] { InputEvent::make(event(EventType::leftMouseDown, 1, std::nullopt), 1, {}); }),
      "Received mouse event missing CGEvent.");
}

nlohmann::json readJSON(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

struct SessionFixture {
  TempDir dir;
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  std::shared_ptr<CursorTimeline> timeline = std::make_shared<CursorTimeline>();
  std::shared_ptr<Session> session = std::make_shared<Session>(10, 100);
  std::vector<metadata::InputSession> reports;
  InputRecorderSession recorderSession{
      0,
      timeline,
      session,
      dir.path(),
      testing::makeLogger(sink, platform::log::LogLevel::trace),
      [this](const metadata::InputSession& s) { reports.push_back(s); }};
};

TEST(InputRecorderSessionTest, CursorLookupRetriesThenFallsBackOrFails) {
  using Clock = std::chrono::steady_clock;
  SessionFixture f;
  // Empty timeline: four attempts, then the error.
  EXPECT_EQ(messageOf([&] { f.recorderSession.fetchCursor(20); }),
            "Cursor timeline empty, while querying for event. (Retried 3 times)");
  EXPECT_EQ(f.sink->count("Input event occured while cursor timeline is empty."), 4u);

  f.timeline->capture(image(0xFF111111), 15, {1, 1}, 0);
  // Before the first capture: the first observation at once.
  auto start = Clock::now();
  EXPECT_EQ(f.recorderSession.fetchCursor(12).timestamp, 15);
  EXPECT_EQ(f.sink->count("Input event occured after last cursor capture, retrying."), 0u);
  // After the last capture: three retries, then the last observation and one warning.
  EXPECT_EQ(f.recorderSession.fetchCursor(30).timestamp, 15);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  EXPECT_EQ(f.sink->count("Input event occured after last cursor capture, retrying."), 3u);
  EXPECT_EQ(
      f.sink->count(
          "Input event occured after last cursor capture, falling back to last known cursor."),
      1u);

  // A cancelled lookup ends with the cancellation.
  auto task = platform::concurrency::startTask([&] { f.recorderSession.fetchCursor(40); });
  task.cancel();
  EXPECT_THROW(task.value(), platform::concurrency::CancellationError);
}

TEST(InputRecorderSessionTest, WritesEventsInsideTheBoundsWithGeneratedMoves) {
  SessionFixture f;
  f.timeline->capture(image(0xFF111111), 11, {1, 1}, 0);
  auto a = *f.timeline->capture(image(0xFF222222), 12, {2, 2}, 0);
  f.timeline->capture(image(0xFF333333), 14, {3, 3}, 0);
  f.timeline->capture(image(0xFF333333), 50, {9, 9}, 0);  // the last call's time
  auto key = event(EventType::keyDown, 10, std::nullopt);
  key.characters = "k";
  f.recorderSession.append(key);                                // at recordFrom: written
  f.recorderSession.append(event(EventType::mouseMoved, 100));  // at recordUntil: ignored
  f.recorderSession.append(event(EventType::mouseMoved, 13));
  EXPECT_EQ(f.reports.size(), 1u);
  EXPECT_FALSE(f.reports[0].timing.durationMs);
  f.recorderSession.append(event(EventType::leftMouseDown, 20));
  auto record = f.recorderSession.finish();
  EXPECT_EQ(record.timing.durationMs, 90000);

  auto moves = readJSON(f.dir.path() / "mousemoves-0.json");
  ASSERT_EQ(moves.size(), 4u);
  std::vector<double> xs;
  for (const auto& m : moves) xs.push_back(m["x"].get<double>());
  // The changes at 11 and 12 before the move at 13, the one at 14 at the end.
  EXPECT_EQ(xs, (std::vector<double>{1, 2, 1, 3}));
  EXPECT_EQ(moves[1]["cursorId"], a.id);
  EXPECT_EQ(moves[2]["cursorId"], a.id);
  auto clicks = readJSON(f.dir.path() / "mouseclicks-0.json");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]["button"], "left");
  EXPECT_EQ(readJSON(f.dir.path() / "keystrokes-0.json").size(), 1u);
  // No typed character in the log, at trace level.
  for (const auto& r : f.sink->records) {
    for (const auto& [k, v] : r.metadata) {
      EXPECT_EQ(v.description().find("character: k"), std::string::npos) << r.message;
    }
  }
}

// A tap that hands the events it is given, from the test's thread.
struct ScriptedTap : platform::input::EventTap {
  void stop() override {}
};

TEST(InputRecorderTest, RecordsSessionsFromTheTapAndReportsAFailingTap) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto logger = testing::makeLogger(sink);
  platform::input::EventTap::Callback deliver;
  std::promise<void> tapped;
  EventTapFactory factory = [&](platform::input::EventTypeMask mask,
                                platform::input::EventTap::Callback callback) {
    EXPECT_EQ(mask, InputEvent::supportedEventTypeMask());
    deliver = std::move(callback);
    tapped.set_value();
    return std::make_unique<ScriptedTap>();
  };
  auto timeline = std::make_shared<CursorTimeline>();
  timeline->capture(image(0xFF111111), 1, {1, 1}, 0);
  configuration::Input options;
  options.captureKeyStrokes = false;
  InputRecorder recorder("in", options, timeline, dir.path(), logger, factory);
  recorder.setup();
  tapped.get_future().wait();
  auto session = std::make_shared<Session>(0, 1e9);
  recorder.prepare(session, [](const Metadata::RecorderOutput&) {});
  timeline->capture(image(0xFF111111), 1e6, {1, 2}, 0);
  deliver(event(EventType::keyDown, 5, std::nullopt));
  deliver(event(EventType::leftMouseDown, 5));
  // Wait until the click is written.
  for (int i = 0; i < 500 && readJSON(dir.path() / "mouseclicks-0.json").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto output = recorder.cleanup();
  ASSERT_TRUE(output.payloadIf<metadata::Input>());
  EXPECT_EQ(output.payloadIf<metadata::Input>()->sessions.size(), 1u);
  EXPECT_EQ(readJSON(dir.path() / "keystrokes-0.json").size(), 0u);
  EXPECT_EQ(readJSON(dir.path() / "mouseclicks-0.json").size(), 1u);
  EXPECT_EQ(sink->count("Stopped eventTapForEvents."), 1u);

  // A tap that cannot be made: one error naming the cause, an open stream without events.
  auto failing = eventTapForEvents(InputEvent::supportedEventTypeMask(), logger,
                                   [](auto, auto) -> std::unique_ptr<platform::input::EventTap> {
                                     throw platform::input::InputError(
                                         platform::input::InputError::Code::missingExtension,
                                         "the X server offers no RECORD");
                                   });
  EXPECT_FALSE(failing->hasTap());
  EXPECT_FALSE(failing->events().isFinished());
  auto error = sink->find("Failed to create event tap.");
  ASSERT_TRUE(error);
  EXPECT_NE(error->metadata["error"].description().find("RECORD"), std::string::npos);
  failing->stop();
}

TEST(InputRecorderTest, RefusesKeyStrokesWithoutTrust) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  configuration::Input options;
  options.captureKeyStrokes = true;
  platform::input::setProcessTrustedForTesting(false);
  try {
    InputRecorder recorder("in", options, std::make_shared<CursorTimeline>(), dir.path(),
                           testing::makeLogger(sink));
    ADD_FAILURE() << "made without trust";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::inputMonitoring);
    EXPECT_EQ(e.errorTitle(), "missingPermission: inputMonitoring");
  }
  options.captureKeyStrokes = false;
  EXPECT_NO_THROW(InputRecorder("in", options, std::make_shared<CursorTimeline>(), dir.path(),
                                testing::makeLogger(sink)));
  platform::input::setProcessTrustedForTesting(std::nullopt);
}

TEST(CursorRecorderTest, ThrottlesEachKeyApart) {
  ThrottledErrorLog log(10);
  EXPECT_TRUE(log.shouldLog("a", 0));
  EXPECT_FALSE(log.shouldLog("a", 10));
  EXPECT_TRUE(log.shouldLog("b", 5));
  EXPECT_TRUE(log.shouldLog("a", 10.5));
  EXPECT_FALSE(log.shouldLog("b", 15));
}

}  // namespace
}  // namespace strovel

namespace strovel {
namespace {

struct TwoDisplays : platform::capture::DisplaySource {
  std::vector<platform::capture::DisplayInfo> activeDisplays() override {
    platform::capture::DisplayInfo left, right;
    left.displayId = 1;
    left.bounds = {0, 0, 100, 100};
    right.displayId = 2;
    right.bounds = {100, 0, 100, 100};
    return {left, right};
  }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t) override { return std::nullopt; }
};

TEST(CursorRecorderTest, FindsTheDisplaysUnderTheMouse) {
  TwoDisplays displays;
  struct Case {
    Point at;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {{50, 50}, {1}}, {{150, 50}, {2}}, {{100, 0}, {2}}, {{-1, 0}, {}}, {{50, 100}, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(getActiveDisplays(displays, c.at), c.ids) << c.at.x << "," << c.at.y;
  }
}

}  // namespace
}  // namespace strovel
