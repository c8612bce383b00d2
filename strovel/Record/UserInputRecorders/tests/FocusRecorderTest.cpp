// The focus channel's rules: the event record and its box, the session's seed and write rules,
// and the recorder over an injected update stream; the files are read back with nlohmann's
// JSON parser.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <platform/concurrency/CurrentTask.h>
#include <platform/input/AccessibilityTrust.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/FocusRecorder/FocusEvent.h>
#include <strovel/FocusRecorder/FocusRecorder.h>
#include <strovel/FocusRecorder/FocusRecorderSession.h>
#include <strovel/Output/Focus.h>
#include <strovel/Utilities/Globals.h>
#include <nlohmann/json.hpp>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

using tarnwell::focus::CaretSource;
using tarnwell::focus::FocusSnapshot;
using tarnwell::focus::FocusUpdate;
using tarnwell::focus::Rect;
using testing::LogSink;
using testing::TempDir;

FocusSnapshot snapshot(const std::string& title, Rect rect = {10, 20, 100, 30}) {
  FocusSnapshot s;
  s.pid = 42;
  s.bundleID = "org.test";
  s.element = {rect, "AXTextField", title};
  s.caret = tarnwell::focus::Caret{{14, 24, 2, 22}, CaretSource::range};
  s.breadcrumb = {"AXTextField"};
  return s;
}

nlohmann::json readJSON(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

std::string encoded(const FocusEvent& event) {
  platform::json::EncodeOptions options;
  options.output.sortedKeys = true;
  return platform::json::toJSON(event, options);
}

TEST(FocusEventTest, BoxFollowsTheScrollAreaOnlyWhenTheElementReachesOutside) {
  struct Case {
    const char* name;
    std::optional<Rect> scrollArea;
    Rect element;
    Rect box;
  };
  const Rect area{0, 0, 200, 100};
  const std::vector<Case> cases = {
      {"no scroll area", std::nullopt, {5, 5, 0, 0}, {5, 5, 0, 0}},
      {"inside", area, {10, 10, 50, 20}, {10, 10, 50, 20}},
      {"equal", area, area, area},
      {"out at the left", area, {-5, 10, 50, 20}, area},
      {"out at the bottom", area, {10, 90, 50, 20}, area},
      {"wholly outside", area, {300, 300, 10, 10}, area},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = snapshot("a", c.element);
    if (c.scrollArea) s.scrollArea = tarnwell::focus::Element{*c.scrollArea, "AXScrollArea", {}};
    FocusEvent event(s, 5, 1);
    ASSERT_TRUE(event.box);
    EXPECT_EQ(*event.box, (Bounds{c.box.x, c.box.y, c.box.width, c.box.height}));
  }
}

TEST(FocusEventTest, JSONForms) {
  double t = Globals::processStart();
  FocusEvent lost(std::nullopt, t, t - Globals::processStart());
  auto json = nlohmann::json::parse(encoded(lost));
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json["breadcrumb"], nlohmann::json::array());
  EXPECT_EQ(json["processTimeMs"], 0);
  EXPECT_DOUBLE_EQ(json["unixTimeMs"].get<double>(), (Globals::systemLaunch() + t) * 1000);

  auto s = snapshot("name");
  s.caret->rect.width = 0;
  auto full = encoded(FocusEvent(s, t + 1.5, 1.5));
  EXPECT_EQ(full.substr(0, full.find("\"processTimeMs\"")),
            R"({"box":{"height":30,"width":100,"x":10,"y":20},"breadcrumb":["AXTextField"],)"
            R"("bundleID":"org.test","caret":{"height":22,"width":0,"x":14,"y":24},"pid":42,)");
  EXPECT_EQ(nlohmann::json::parse(full)["processTimeMs"], 1500);

  // Container, marked text and caret source are not recorded.
  auto other = s;
  other.container = tarnwell::focus::Element{{0, 0, 1, 1}, "AXTable", {}};
  other.markedText = tarnwell::focus::MarkedText{{1, 1, 1, 1}};
  other.caret->source = CaretSource::elementFallback;
  EXPECT_EQ(FocusEvent(other, 3, 1), FocusEvent(s, 3, 1));

  auto decoded = platform::json::fromJSON<FocusEvent>(
      R"({"unixTimeMs": 1, "processTimeMs": 2, "breadcrumb": [], "role": null, "extra": 1})");
  EXPECT_FALSE(decoded.role);
  EXPECT_THROW(platform::json::fromJSON<FocusEvent>(R"({"unixTimeMs": 1, "processTimeMs": 2})"),
               std::exception);
}

// One session against a scripted series of updates.
struct SessionRun {
  TempDir dir;
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  std::shared_ptr<Session> session =
      std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  std::vector<metadata::FocusSession> reports;
  std::unique_ptr<FocusRecorderSession> recorder;

  explicit SessionRun(std::optional<FocusUpdate> seed) {
    recorder = std::make_unique<FocusRecorderSession>(
        0, session, std::move(seed), dir.path(), testing::makeLogger(sink),
        [this](const metadata::FocusSession& record) { reports.push_back(record); });
  }
  nlohmann::json finish() {
    recorder->finish();
    return readJSON(dir.path() / "focus-0.json");
  }
};

TEST(FocusRecorderSessionTest, SeedAndWriteRules) {
  auto a = snapshot("a");
  auto b = snapshot("b");
  struct Step {
    double t;
    std::optional<FocusSnapshot> snapshot;
  };
  struct Case {
    const char* name;
    std::optional<FocusUpdate> seed;
    std::vector<Step> steps;  // the session runs from 100 to 200
    // the titles of the lines written ("-" a lost focus) and their times
    std::vector<std::pair<std::string, double>> lines;
  };
  const std::vector<Case> cases = {
      {"never changes: the seed at the start", FocusUpdate{50, a}, {}, {{"a", 100}}},
      {"no seed", std::nullopt, {}, {}},
      {"a seed without focus", FocusUpdate{50, std::nullopt}, {}, {}},
      {"first update equal to the seed", FocusUpdate{50, a}, {{120, a}}, {{"a", 100}}},
      {"first update different", FocusUpdate{50, a}, {{120, b}}, {{"a", 100}, {"b", 120}}},
      {"seed without focus, then focus", FocusUpdate{50, std::nullopt}, {{120, b}}, {{"b", 120}}},
      {"before the start only the seed changes", FocusUpdate{50, a}, {{60, b}}, {{"b", 100}}},
      {"at recordFrom inside, at recordUntil outside",
       std::nullopt,
       {{100, a}, {200, b}},
       {{"a", 100}}},
      {"lost focus once",
       std::nullopt,
       {{110, a}, {120, std::nullopt}, {130, std::nullopt}},
       {{"a", 110}, {"-", 120}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRun run(c.seed);
    EXPECT_EQ(readJSON(run.dir.path() / "focus-0.json"), nlohmann::json::array());
    for (const auto& step : c.steps) {
      if (step.t >= 100 && run.session->recordFrom() > 100) run.session->start(100);
      if (step.t >= 200) run.session->stop(200);
      run.recorder->handle({step.t, step.snapshot});
    }
    if (run.session->recordFrom() > 100) run.session->start(100);
    run.session->stop(200);
    auto json = run.finish();
    ASSERT_EQ(json.size(), c.lines.size()) << json.dump();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const auto& line = json[i];
      EXPECT_EQ(line.value("title", "-"), c.lines[i].first);
      EXPECT_DOUBLE_EQ(line["processTimeMs"].get<double>(),
                       (c.lines[i].second - Globals::processStart()) * 1000);
      EXPECT_EQ(line.contains("pid"), line.contains("box"));
    }
  }
}

TEST(FocusRecorderSessionTest, MetadataReports) {
  SessionRun run(std::nullopt);
  run.session->start(100);
  run.recorder->handle({110, snapshot("a")});
  // The first line reports the session without its end.
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].outputFilename, "focus-0.json");
  EXPECT_FALSE(run.reports[0].timing.durationMs);
  run.session->stop(104);
  run.recorder->invokeUpdateMetadata();
  ASSERT_EQ(run.reports.size(), 2u);
  EXPECT_DOUBLE_EQ(*run.reports[1].timing.durationMs, 4000);
  EXPECT_EQ(run.sink->count("Completed recording, returning metadata."), 1u);
  run.finish();
}

struct ScriptedSource {
  platform::concurrency::AsyncStream<FocusUpdate> stream;
  std::optional<FocusUpdate> current;
  int ended = 0;
  FocusSource source() {
    return {[this] {
              return std::make_unique<tarnwell::FocusTracker::Subscription>(stream,
                                                                            [this] { ++ended; });
            },
            [this] { return current; }};
  }
};

TEST(FocusRecorderTest, TwoSessionsOverAnUpdateStream) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  ScriptedSource scripted;
  scripted.current = FocusUpdate{1, snapshot("a")};
  FocusRecorder recorder("focus", {}, dir.path(), testing::makeLogger(sink), scripted.source());
  recorder.setup();
  std::vector<Metadata::RecorderOutput> outputs;
  auto first = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  recorder.prepare(first, [&](const Metadata::RecorderOutput& o) { outputs.push_back(o); });
  first->start(10);
  scripted.stream.send({12, snapshot("b")});
  first->stop(20);
  // During the pause the update becomes the second session's seed.
  auto second = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  recorder.prepare(second, [&](const Metadata::RecorderOutput& o) { outputs.push_back(o); });
  scripted.stream.send({25, snapshot("c")});
  // Wait (bounded) until the task has taken both updates: the first file has its two lines.
  for (int i = 0; i < 2000 && readJSON(dir.path() / "focus-0.json").size() < 2; ++i) {
    platform::concurrency::sleepFor(std::chrono::milliseconds(5));
  }
  second->start(30);
  second->stop(40);
  recorder.sessionEndedInvokeMetadataUpdate();
  auto output = recorder.cleanup();
  EXPECT_EQ(scripted.ended, 1);
  const auto* focus = output.payloadIf<metadata::Focus>();
  ASSERT_TRUE(focus);
  ASSERT_EQ(focus->sessions.size(), 2u);
  EXPECT_EQ(focus->sessions[1].outputFilename, "focus-1.json");
  EXPECT_DOUBLE_EQ(*focus->sessions[1].timing.durationMs, 10000);
  auto one = readJSON(dir.path() / "focus-0.json");
  auto two = readJSON(dir.path() / "focus-1.json");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["title"], "a");
  EXPECT_EQ(one[1]["title"], "b");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0]["title"], "c");
  EXPECT_DOUBLE_EQ(two[0]["processTimeMs"].get<double>(), (30 - Globals::processStart()) * 1000);
  EXPECT_FALSE(outputs.empty());
}

TEST(FocusRecorderTest, RefusedWithoutTrust) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  ScriptedSource scripted;
  platform::input::setProcessTrustedForTesting(false);
  try {
    FocusRecorder recorder("focus", {}, dir.path(), testing::makeLogger(sink), scripted.source());
    ADD_FAILURE() << "made without trust";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::inputMonitoring);
    EXPECT_EQ(e.errorTitle(), "missingPermission: inputMonitoring");
    EXPECT_EQ(e.message(),
              "Accessibility permission is required to observe focused UI elements via the "
              "Accessibility API.");
  }
  platform::input::setProcessTrustedForTesting(std::nullopt);
}

}  // namespace
}  // namespace strovel
