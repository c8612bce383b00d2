#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <platform/input/CursorSource.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/CursorRecorder/Cursor.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/InputRecorder/InputRecorderSession.h>
#include <strovel/Output/Input.h>
#include <strovel/compat/CursorRecorder.h>
#include <strovel/compat/InputRecorder.h>
#include <nlohmann/json.hpp>

#include <test_support/SmallDisk.h>

#include "SessionTestSupport.h"

namespace strovel::compat {
namespace {

using platform::input::CursorImage;
using platform::input::DeviceEvent;
using platform::input::EventType;
using strovel::testing::LogSink;
using strovel::testing::TempDir;

CursorImage image(std::uint32_t colour, double hotX = 0, std::uint32_t size = 2) {
  CursorImage i;
  i.width = i.height = size;
  i.hotspotX = hotX;
  i.argb.assign(std::size_t{size} * size, colour);
  return i;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json readJSON(const std::filesystem::path& path) {
  return nlohmann::json::parse(readText(path));
}

// What an unfinished JSON file holds so far: it is "<name>.partial-XXXXXX" until closed.
std::string partialText(const std::filesystem::path& folder, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(name + ".partial-", 0) == 0) {
      return readText(entry.path());
    }
  }
  return "";
}

TEST(CompatCursorTimelineTest, PreloadReplacesAndCaptureAnswersTheShownId) {
  CursorTimeline timeline(CursorTimeline::Policy{.preloadReplaces = true});
  auto first = Cursor::fromImage("arrow", image(0xFF111111), true);
  auto later = Cursor::fromImage("pointingHand", image(0xFF111111), true);
  EXPECT_TRUE(timeline.preload({first, later}).empty());
  auto unique = timeline.uniqueCursors();
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique.begin()->id, "pointingHand");

  // An image without data, then the same sample again: nothing observed, no id to answer.
  CursorImage empty = image(0xFF111111, 1);
  empty.argb.clear();
  EXPECT_FALSE(timeline.captureSample(empty, 0.4, {0, 0}, 0).cursorId);
  EXPECT_FALSE(timeline.captureSample(empty, 0.5, {0, 0}, 0).cursorId);
  auto shown = timeline.captureSample(image(0xFF111111), 1, {5, 5}, 0);
  EXPECT_EQ(shown.cursorId, "pointingHand");
  EXPECT_FALSE(shown.created);
  auto custom = timeline.captureSample(image(0xFF999999), 2, {6, 6}, 0);
  ASSERT_TRUE(custom.created);
  EXPECT_EQ(custom.cursorId, custom.created->id);
  // The same place and shape: the last observation's id, nothing read or added.
  EXPECT_EQ(timeline.captureSample(image(0xFF999999), 3, {6, 6}, 0).cursorId, custom.cursorId);
  EXPECT_FALSE(timeline.captureSample(empty, 4, {7, 7}, 0).cursorId);
  EXPECT_EQ(timeline.observations(0, 10).size(), 2u);
}

TEST(CompatCursorTest, TheBasePublicSetHasTheEighteenNames) {
  ::testing::internal::CaptureStdout();
  std::uint32_t colour = 0xFF000001;
  auto cursors = Cursor::basePublicSystemCursors(
      [&](const std::string&) -> std::optional<CursorImage> { return image(colour++); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(cursors.size(), 18u);
  EXPECT_EQ(cursors.front().id, "arrow");
  EXPECT_EQ(cursors.back().id, "contextualMenu");
  for (const auto& cursor : cursors) {
    EXPECT_TRUE(cursor.systemCursor);
    EXPECT_FALSE(cursor.isPrivate);
    EXPECT_NE(cursor.id, "zoomIn");
  }
}

// A cursor and pointer the test sets; the sampler reads them on its thread.
struct ScriptedCursor {
  std::mutex mutex;
  CursorImage cursor = image(0xFF111111);
  platform::input::Point location{10, 10};
  std::atomic<int> reads{0};
};

struct ScriptedCursorSource : platform::input::CursorSource {
  explicit ScriptedCursorSource(std::shared_ptr<ScriptedCursor> script)
      : script_(std::move(script)) {}
  std::optional<CursorImage> currentCursor() override {
    std::lock_guard lock(script_->mutex);
    ++script_->reads;
    return script_->cursor;
  }
  std::optional<platform::input::PointerState> pointer() override {
    std::lock_guard lock(script_->mutex);
    return platform::input::PointerState{script_->location, 0};
  }
  std::shared_ptr<ScriptedCursor> script_;
};

struct OneDisplay : platform::capture::DisplaySource {
  std::vector<platform::capture::DisplayInfo> activeDisplays() override {
    platform::capture::DisplayInfo d;
    d.displayId = 7;
    d.bounds = {0, 0, 100, 100};
    d.isMain = true;
    return {d};
  }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t) override { return std::nullopt; }
};

struct CursorFixture {
  TempDir dir;
  std::filesystem::path folder = dir.path();  // where the recorder writes
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  std::shared_ptr<ScriptedCursor> script = std::make_shared<ScriptedCursor>();

  std::shared_ptr<CursorRecorder> make() {
    strovel::CursorRecorder::Backend backend;
    backend.displays = std::make_shared<OneDisplay>();
    backend.connectCursorSource = [s = script] {
      return std::make_unique<ScriptedCursorSource>(s);
    };
    return CursorRecorder::make(
        "cursor", {}, folder, strovel::testing::makeLogger(sink), std::move(backend), [] {
          return std::vector{Cursor::fromImage("arrow", image(0xFF111111), true),
                             Cursor::fromImage("iBeam", image(0xFF222222, 1), true)};
        });
  }
  void waitForReads(int n) {
    int start = script->reads;
    for (int i = 0; i < 1000 && script->reads < start + n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST(CompatCursorRecorderTest, WritesTheCursorsOnlyAtCleanup) {
  CursorFixture f;
  auto recorder = f.make();
  recorder->setup();
  f.waitForReads(1);
  {
    std::lock_guard lock(f.script->mutex);
    f.script->cursor = image(0xFF999999, 0, 3);  // a custom cursor, shown twice
    f.script->location = {20, 20};
  }
  f.waitForReads(2);
  {
    std::lock_guard lock(f.script->mutex);
    f.script->location = {30, 30};
  }
  f.waitForReads(2);
  recorder->prepare(std::make_shared<Session>(0, 1));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "cursors.json"));
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path() / "cursors"));

  auto output = recorder->cleanup();
  ASSERT_TRUE(output.payloadIf<metadata::Cursor>());
  std::string text = readText(f.dir.path() / "cursors.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact, in one piece
  auto items = nlohmann::json::parse(text);
  ASSERT_EQ(items.size(), 3u);
  std::string customId =
      Cursor::customId(platform::input::canonicalImageBytes(image(0xFF999999, 0, 3)));
  int customs = 0;
  for (const auto& item : items) {
    std::string id = item["id"];
    EXPECT_TRUE(std::filesystem::is_regular_file(f.dir.path() / "cursors" / (id + ".png"))) << id;
    if (id == customId) {
      ++customs;
      EXPECT_FALSE(item["systemCursor"].get<bool>());
      EXPECT_EQ(item["standardSize"]["width"], 3);
    }
  }
  EXPECT_EQ(customs, 1);
  // Keys in encoding order.
  EXPECT_EQ(text.rfind("[{\"id\":", 0), 0u);
  EXPECT_EQ(recorder->timeline()->observations(-1e9, 1e12).size(), 2u);
}

TEST(CompatCursorRecorderTest, RefusesLeftoversAndThrowsTheInfoFileErrorAfterTheImages) {
  {
    CursorFixture f;
    std::ofstream(f.dir.path() / "cursors.json") << "[]";
    try {
      f.make();
      ADD_FAILURE() << "made over an existing cursors.json";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
      EXPECT_EQ(e.message().rfind("File already exists at ", 0), 0u);
    }
  }
  CursorFixture f;
  auto recorder = f.make();
  recorder->setup();
  f.waitForReads(1);
  // "cursors.json" cannot be written: a folder stands in its place.
  std::filesystem::create_directory(f.dir.path() / "cursors.json");
  EXPECT_ANY_THROW(recorder->cleanup());
  EXPECT_EQ(f.sink->count("Failed write cursor info file to disk."), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(f.dir.path() / "cursors" / "arrow.png"));
  EXPECT_TRUE(std::filesystem::is_regular_file(f.dir.path() / "cursors" / "iBeam.png"));
}

// The room of the files written at clean-up is taken as the cursors are met: on a disk that
// filled up after them, clean-up still writes "cursors.json" and every image, and nothing else.
TEST(CompatCursorRecorderTest, TheCursorsMetBeforeTheDiskFilledAreWrittenAtCleanup) {
  CursorFixture f;
  test_support::SmallDisk disk(f.dir.path() / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  f.folder = disk.path();
  auto recorder = f.make();
  recorder->setup();
  f.waitForReads(1);
  const std::uint64_t free = disk.freeBytes();
  {
    std::lock_guard lock(f.script->mutex);
    f.script->cursor = image(0xFF999999, 0, 3);  // a custom cursor
    f.script->location = {20, 20};
  }
  // Its image's room is taken on the recorder's writer queue.
  for (int i = 0; i < 1000 && disk.freeBytes() == free; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_LT(disk.freeBytes(), free);
  EXPECT_TRUE(std::filesystem::is_empty(disk.path() / "cursors"));  // rooms have no names
  disk.fill();
  recorder->cleanup();
  auto items = readJSON(disk.path() / "cursors.json");
  ASSERT_EQ(items.size(), 3u);
  std::vector<std::string> expected, images;
  for (const auto& item : items) expected.push_back(item["id"].get<std::string>() + ".png");
  for (const auto& entry : std::filesystem::directory_iterator(disk.path() / "cursors")) {
    images.push_back(entry.path().filename().string());
    EXPECT_EQ(readText(entry.path()).substr(1, 3), "PNG");
  }
  std::sort(expected.begin(), expected.end());
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, expected);
  EXPECT_EQ(f.sink->count("Failed write cursor info file to disk."), 0u);
}

DeviceEvent event(EventType type, double t, std::optional<platform::input::Point> at = {{1, 2}}) {
  DeviceEvent e;
  e.type = type;
  e.timestamp = t;
  e.location = at;
  return e;
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const StrovelError& e) {
    return e.message();
  }
  return "(no error)";
}

struct SessionFixture {
  TempDir dir;
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  std::shared_ptr<CursorTimeline> timeline = std::make_shared<CursorTimeline>();
  std::vector<double> waits;
  InputRecorderSession session{
      0,
      timeline,
      std::make_shared<Session>(10, 100),
      dir.path(),
      strovel::testing::makeLogger(sink, platform::log::LogLevel::trace),
      [](const metadata::InputSession&) {},
      InputRecorder::sessionPolicy([this](double s) { waits.push_back(s); })};
};

TEST(CompatInputRecorderSessionTest, LookupsWaitThreeTimesThenFallBackOrFail) {
  SessionFixture f;
  EXPECT_EQ(messageOf([&] { f.session.fetchCursor(20); }),
            "Cursor timeline empty, while querying for event. (Retried 3 times)");
  EXPECT_EQ(f.sink->count("Input event occured while cursor timeline is empty."), 4u);
  EXPECT_EQ(f.waits, (std::vector<double>(3, 1.0 / 60)));

  f.waits.clear();
  f.timeline->capture(image(0xFF111111), 15, {1, 1}, 0);
  EXPECT_EQ(f.session.fetchCursor(12).timestamp, 15);  // before the first: at once
  EXPECT_TRUE(f.waits.empty());
  EXPECT_EQ(f.session.fetchCursor(30).timestamp, 15);  // late: three waits, then the last
  EXPECT_EQ(f.waits.size(), 3u);
  EXPECT_EQ(f.sink->count("Input event occured after last cursor capture, retrying."), 3u);
  EXPECT_EQ(
      f.sink->count(
          "Input event occured after last cursor capture, falling back to last known cursor."),
      1u);
}

TEST(CompatInputRecorderSessionTest, WritesTheOlderFilesAndKeepsTypedTextOutOfTheLog) {
  SessionFixture f;
  f.timeline->capture(image(0xFF111111), 11, {1, 1}, 0);
  auto key = event(EventType::keyDown, 12, std::nullopt);
  key.characters = key.charactersIgnoringModifiers = "z";
  f.session.append(key);
  f.session.append(event(EventType::leftMouseDown, 13));
  f.session.append(event(EventType::leftMouseUp, 14));
  // Items go straight to the file, which has its name only once finish() closed it.
  std::string open = partialText(f.dir.path(), "mouseclicks-0.json");
  EXPECT_EQ(open.rfind("[\n{", 0), 0u);
  EXPECT_EQ(open.find("\n]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "mouseclicks-0.json"));
  auto record = f.session.finish();
  EXPECT_EQ(record.mouseClicksFilename, "mouseclicks-0.json");
  EXPECT_EQ(record.timing.durationMs, 90000);
  EXPECT_EQ(readText(f.dir.path() / "mousemoves-0.json").substr(0, 2), "[\n");
  auto clicks = readJSON(f.dir.path() / "mouseclicks-0.json");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0]["cursorId"].get<std::string>().rfind("custom-", 0), 0u);
  auto keys = readJSON(f.dir.path() / "keystrokes-0.json");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["character"], "z");
  // The cursor shown since 11, with no move after it: one generated move at the end.
  auto moves = readJSON(f.dir.path() / "mousemoves-0.json");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["cursorId"], clicks[0]["cursorId"]);
  for (const auto& r : f.sink->snapshot()) {
    for (const auto& [k, v] : r.metadata) {
      EXPECT_EQ(v.description().find("character: z"), std::string::npos) << r.message;
    }
  }
}

// A session on a disk that filled up: the events the disk refuses are lost whole, and the
// session's end still closes every file (also when the moves it generates there are refused
// too), so that each holds a whole array at its final name and the session keeps its record.
TEST(CompatInputRecorderSessionTest, AFullDiskKeepsTheFilesWholeAndTheRecord) {
  TempDir dir;
  test_support::SmallDisk disk(dir.path() / "disk", "128k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto sink = std::make_shared<LogSink>();
  auto timeline = std::make_shared<CursorTimeline>();
  InputRecorderSession session(
      0, timeline, std::make_shared<Session>(10, 100), disk.path(),
      strovel::testing::makeLogger(sink), [](const auto&) {},
      InputRecorder::sessionPolicy([](double) {}));
  timeline->capture(image(0xFF111111), 9, {1, 1}, 0);  // shown since before the session
  session.append(event(EventType::leftMouseDown, 11.5));
  disk.fill();
  std::size_t moves = 0;
  double t = 12;
  for (;; t += 0.01) {
    try {
      session.append(event(EventType::mouseMoved, t, platform::input::Point{1, 1}));
      ++moves;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOSPC);
      break;
    }
    ASSERT_LT(moves, 1000u) << "the disk never filled";
  }
  // A cursor shown after the last move: its generated move is refused as well.
  timeline->capture(image(0xFF222222, 1), t + 1, {1, 1}, 0);
  auto finished = session.finishKeepingClosedFiles();
  ASSERT_TRUE(finished.failure);
  ASSERT_TRUE(finished.record);

  EXPECT_EQ(finished.record->mouseMovesFilename, "mousemoves-0.json");
  EXPECT_EQ(readJSON(disk.path() / "mousemoves-0.json").size(), moves);
  EXPECT_EQ(readJSON(disk.path() / "mouseclicks-0.json").size(), 1u);
  EXPECT_EQ(readJSON(disk.path() / "keystrokes-0.json").size(), 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "keystrokes-0.json", "mouseclicks-0.json",
                                             "mousemoves-0.json"}));
  EXPECT_THROW(session.finish(), std::system_error);  // the same failure, again
}

struct ScriptedTap : platform::input::EventTap {
  void stop() override {}
};

TEST(CompatInputRecorderTest, HandsEachSessionsRecordOnAtCleanup) {
  ScopedBuildVariant older(BuildVariant::older);
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  platform::input::EventTap::Callback deliver;
  std::promise<void> tapped;
  EventTapFactory factory = [&](platform::input::EventTypeMask,
                                platform::input::EventTap::Callback callback) {
    deliver = std::move(callback);
    tapped.set_value();
    return std::make_unique<ScriptedTap>();
  };
  auto timeline = std::make_shared<CursorTimeline>();
  timeline->capture(image(0xFF111111), 1, {1, 1}, 0);
  configuration::Input options;
  options.captureKeyStrokes = false;
  InputRecorder recorder("in", options, timeline, dir.path(), strovel::testing::makeLogger(sink),
                         factory);
  recorder.setup();
  tapped.get_future().wait();
  auto first = std::make_shared<Session>(0, 10);
  auto second = std::make_shared<Session>(10, 1e9);
  recorder.prepare(first);
  recorder.prepare(second);
  timeline->capture(image(0xFF111111), 1e6, {1, 2}, 0);
  deliver(event(EventType::leftMouseDown, 5));
  deliver(event(EventType::keyDown, 12, std::nullopt));
  deliver(event(EventType::leftMouseUp, 12));
  for (int i = 0; i < 500 && partialText(dir.path(), "mouseclicks-1.json").size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto output = recorder.cleanup();
  const auto* input = output.payloadIf<metadata::Input>();
  ASSERT_TRUE(input);
  ASSERT_EQ(input->sessions.size(), 2u);
  EXPECT_EQ(input->sessions[1].keyStrokesFilename, "keystrokes-1.json");
  EXPECT_EQ(input->sessions[0].timing.durationMs, 10000);
  EXPECT_EQ(readJSON(dir.path() / "mouseclicks-0.json").size(), 1u);
  EXPECT_EQ(readJSON(dir.path() / "mouseclicks-1.json").size(), 1u);
  EXPECT_EQ(readJSON(dir.path() / "keystrokes-1.json").size(), 0u);
}

}  // namespace
}  // namespace strovel::compat
