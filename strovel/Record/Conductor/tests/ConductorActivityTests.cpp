// The conductor's latency-critical activity with scripted activities: begun at set-up, ended
// once by the stop (also the stop of an abort), told as one warning when partly held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <platform/power/ScriptedActivities.h>
#include <strovel/Conductor/Conductor.h>

#include "TestRecorder.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

const std::string kBegin = "begin strovel: Recording screen";
const std::string kEnd = "end strovel: Recording screen";

class ConductorActivityTest : public ::testing::Test {
 protected:
  ConductorActivityTest() {
    std::filesystem::create_directory(folder_);
    int fd = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Kept alive: announcements run on tasks of their own and may outlive the test.
    static auto* writers = new std::vector<std::unique_ptr<NDJSONWriter>>;
    writer_ = writers->emplace_back(std::make_unique<NDJSONWriter>(fd)).get();
  }
  std::shared_ptr<Conductor> make(TestRecorderOptions options = {.id = "focus"}) {
    options.outputDirectory = folder_.string();
    return Conductor::make({std::make_shared<TestRecorder>(std::move(options))}, folder_,
                           log_.logger, *writer_, activities_);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(log_.sink->mutex);
    return log_.sink->lines;
  }

  TempDir dir_;
  std::filesystem::path folder_ = dir_ / "recording";
  NDJSONWriter* writer_;
  RecordingLogger log_;
  std::shared_ptr<platform::power::ScriptedActivities> activities_ =
      std::make_shared<platform::power::ScriptedActivities>();
};

TEST_F(ConductorActivityTest, HeldFromSetUpToTheEndOfTheStop) {
  auto conductor = make();
  conductor->setupRecorders();
  EXPECT_EQ(activities_->events(), std::vector<std::string>{kBegin});
  conductor->prepare();
  conductor->record();
  conductor->pause();
  conductor->prepare();
  EXPECT_EQ(activities_->held(), 1);
  conductor->stop();
  EXPECT_EQ(activities_->events(), (std::vector<std::string>{kBegin, kEnd}));
  // A later abort finds it stopped and ends nothing twice.
  EXPECT_TRUE(conductor->abort());
  EXPECT_EQ(activities_->events().size(), 2u);

  auto all = lines();
  auto at = [&](const std::string& line) {
    return std::find(all.begin(), all.end(), line) - all.begin();
  };
  EXPECT_LT(at("debug [Conductor] Starting latency critical activity."),
            at("notice [Conductor] Started latency critical activity."));
  EXPECT_LT(at("debug [Conductor] Ending latency critical activity."),
            at("notice [Conductor] Ended latency critical activity."));
  EXPECT_LT(at("notice [Conductor] Ended latency critical activity."), std::ssize(all));
  EXPECT_FALSE(log_.contains("cannot keep the machine fully awake"));
}

TEST_F(ConductorActivityTest, AnAbortedRecordingEndsItAndWhatCannotBeHeldIsOneWarning) {
  activities_->reportShortfalls({"sleep: no system bus", "screen saver: no X display"});
  auto conductor = make();
  conductor->setupRecorders();
  conductor->prepare();
  conductor->record();
  EXPECT_FALSE(conductor->abort());
  EXPECT_EQ(activities_->events(), (std::vector<std::string>{kBegin, kEnd}));
  int warnings = 0;
  for (const auto& line : lines()) {
    if (line ==
        "warning [Conductor] Latency critical activity cannot keep the machine fully "
        "awake.") {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(log_.contains("notice [Conductor] Ended latency critical activity."));
}

TEST_F(ConductorActivityTest, AFailedSetUpKeepsItUntilTheProcessEnds) {
  auto conductor = make({.id = "broken", .failSetup = true});
  EXPECT_ANY_THROW(conductor->setupRecorders());
  conductor->stop();  // nothing to stop: only warns
  EXPECT_EQ(activities_->events(), std::vector<std::string>{kBegin});
  EXPECT_EQ(activities_->held(), 1);
}

}  // namespace
}  // namespace strovel::testing
