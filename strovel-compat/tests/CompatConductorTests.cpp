// The older build's conductor in process over test recorders, and the older driver's refusal
// when the screen-capture devices cannot be allowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <strovel/Conductor/Strovel.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/compat/Conductor.h>
#include <strovel/compat/OlderDriver.h>

#include <test_support/SmallDisk.h>

#include "TestRecorder.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;
using State = ConductorState;

class Older : public compat::Recorder {
 public:
  explicit Older(TestRecorderOptions options)
      : recorder_(std::make_shared<TestRecorder>(std::move(options))) {}
  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session> session) override {
    recorder_->prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
  }
  Metadata::RecorderOutput cleanup() override { return recorder_->cleanup(); }
  const TestRecorder& inner() const { return *recorder_; }

 private:
  std::shared_ptr<TestRecorder> recorder_;
};

struct Fixture {
  ScopedBuildVariant older{BuildVariant::older};
  TempDir dir;
  RecordingLogger log;
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  NDJSONWriter out{devNull};
  std::vector<std::shared_ptr<Older>> recorders;
  std::shared_ptr<compat::Conductor> conductor;

  std::filesystem::path folder;

  // Recording into `into` (the fixture's folder when empty), with `largestMetadata`.
  explicit Fixture(std::vector<TestRecorderOptions> options, std::filesystem::path into = {},
                   compat::Conductor::MetadataBound largestMetadata = {})
      : folder(into.empty() ? dir.path() : std::move(into)) {
    std::vector<std::shared_ptr<compat::Recorder>> all;
    for (auto& o : options) {
      o.outputDirectory = folder.string();
      recorders.push_back(std::make_shared<Older>(o));
      all.push_back(recorders.back());
    }
    conductor = compat::Conductor::make(all, folder, log.logger, out, std::move(largestMetadata));
  }
  ~Fixture() { ::close(devNull); }
  bool hasMetadata() const { return std::filesystem::exists(folder / "metadata.json"); }
  json metadata() const { return json::parse(readFile(folder / "metadata.json")); }
};

std::vector<TestRecorderOptions> microphones(std::vector<std::string> ids) {
  std::vector<TestRecorderOptions> options;
  for (auto& id : ids) {
    options.push_back({.id = id, .output = TestRecorderOptions::Output::microphone});
  }
  return options;
}

TEST(CompatConductorTest, StopWhilePreparedKeepsTheLastSessionAndItsFiles) {
  Fixture f(microphones({"b-mic", "a-mic"}));
  f.conductor->setupRecorders();
  f.conductor->prepare();
  f.conductor->record();
  f.conductor->record();  // ignored
  f.conductor->pause();
  f.conductor->pause();  // ignored
  f.conductor->prepare();
  EXPECT_FALSE(f.hasMetadata());  // written once, at the stop
  f.conductor->stop();
  EXPECT_EQ(f.conductor->state(), State::stopped);
  EXPECT_TRUE(f.log.contains("To record state must be .preparedToRecord."));
  EXPECT_TRUE(f.log.contains("To pause state must be .recording."));
  EXPECT_TRUE(f.log.contains("Starting the recording to be able to stop."));

  json doc = f.metadata();
  EXPECT_FALSE(doc.contains("state"));
  EXPECT_EQ(doc.at("strovelVersion"), "1.10.1");
  ASSERT_EQ(doc.at("sessions").size(), 2u);
  EXPECT_GT(doc["sessions"][0]["durationMs"].get<double>(), 0);
  EXPECT_LT(doc["sessions"][1]["durationMs"].get<double>(), 50);
  // In the order the recorders were made, not sorted by id.
  EXPECT_EQ(doc["recorders"][0]["id"], "b-mic");
  EXPECT_EQ(doc["recorders"][1]["id"], "a-mic");
  EXPECT_TRUE(std::filesystem::exists(f.dir / f.recorders[0]->inner().fileName(1)));
}

TEST(CompatConductorTest, WrongStatesAreRefusedOrRemembered) {
  Fixture f(microphones({"mic"}));
  f.conductor->stop();  // getting ready: remembered, nothing written
  EXPECT_TRUE(f.log.contains("To stop state must be .paused."));
  EXPECT_FALSE(f.hasMetadata());
  EXPECT_TRUE(f.conductor->takeDeferredStop());
  EXPECT_FALSE(f.conductor->takeDeferredStop());
  try {
    f.conductor->prepare();
    ADD_FAILURE();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "To prepare state must be .setupCompleted or .paused, state=new");
  }
  f.conductor->setupRecorders();
  EXPECT_THROW(f.conductor->setupRecorders(), StrovelError);
  f.conductor->prepare();
  f.conductor->record();
  EXPECT_TRUE(f.conductor->abort());
  EXPECT_EQ(f.conductor->state(), State::stopped);
  EXPECT_FALSE(f.conductor->abort());  // stopped: does nothing
  EXPECT_TRUE(f.conductor->abortRecording().alreadyStopping);
}

TEST(CompatConductorTest, AFailedCleanupLeavesTheOthersInTheMetadata) {
  auto options = microphones({"good", "bad"});
  options[1].failCleanup = true;
  Fixture f(options);
  f.conductor->setupRecorders();
  f.conductor->prepare();
  f.conductor->record();
  f.conductor->pause();
  try {
    f.conductor->stop();
    ADD_FAILURE();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Stop recording encountered 1 errors during cleanup.");
  }
  EXPECT_EQ(f.conductor->state(), State::stopping);
  EXPECT_TRUE(f.log.contains("Recorder bad failed to finalize."));
  json doc = f.metadata();
  ASSERT_EQ(doc["recorders"].size(), 1u);
  EXPECT_EQ(doc["recorders"][0]["id"], "good");
  // An abort after a failed stop: refused, the stop is under way.
  EXPECT_TRUE(f.conductor->abortRecording().alreadyStopping);
}

TEST(CompatConductorTest, AnAbortPassesOnItsFailedStop) {
  auto options = microphones({"bad"});
  options[0].failCleanup = true;
  Fixture f(options);
  f.conductor->setupRecorders();
  f.conductor->prepare();
  auto outcome = f.conductor->abortRecording();
  EXPECT_FALSE(outcome.alreadyStopping);
  ASSERT_TRUE(outcome.stopFailure);
  EXPECT_TRUE(f.log.contains("Failed to stop recording due to another error."));
  EXPECT_TRUE(f.log.contains("Recoding aborted."));
}

// The room of "metadata.json" is taken before the recorders are set up and grown with every
// session prepared, so that the stop writes the file on a disk that filled up meanwhile; what
// the room did not need goes back, and nothing of it stays in the folder.
TEST(CompatConductorTest, TheMetadataFileHasItsRoomWhenTheDiskFills) {
  TempDir top;
  test_support::SmallDisk disk(top / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::vector<std::size_t> asked;
  Fixture f(microphones({"b-mic", "a-mic"}), disk.path(), [&](std::size_t sessions) {
    asked.push_back(sessions);
    return std::uint64_t{8192} * sessions;
  });
  const std::uint64_t free = disk.freeBytes();
  f.conductor->setupRecorders();
  EXPECT_EQ(disk.freeBytes(), free - 8192);
  f.conductor->prepare();
  f.conductor->record();
  f.conductor->pause();
  f.conductor->prepare();  // the room grows before the second session's files are made
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 1, 2}));
  f.conductor->record();
  disk.fill();
  f.conductor->stop();
  EXPECT_EQ(f.conductor->state(), State::stopped);
  json doc = f.metadata();
  EXPECT_EQ(doc["sessions"].size(), 2u);
  EXPECT_EQ(doc["recorders"].size(), 2u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{"filler", "metadata.json"};
  for (const auto& recorder : f.recorders) {
    for (std::size_t n : {0, 1}) expected.push_back(recorder->inner().fileName(n));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The room's pages beyond the file went back to the disk: each file holds one page.
  std::filesystem::remove(disk.path() / "filler");
  EXPECT_EQ(disk.freeBytes(), free - 4096 * (expected.size() - 1));
}

TEST(CompatDriverTest, ScreenCaptureDevicesThatCannotBeAllowedFailTheRecording) {
  ScopedBuildVariant older(BuildVariant::older);
  TempDir dir;
  RecordingLogger log;
  NDJSONWriter out(-1);
  Configuration configuration;
  configuration.outputDirectory = (dir / "recording").string();
  Configuration::Microphone mic;
  mic.deviceId = "mic";
  configuration.channels = {Configuration::Channel::microphone(mic)};
  DriverPolicy policy = compat::olderDriverPolicy();
  policy.allowScreenCaptureDevices = [] { return false; };
  auto driver = Strovel::make(configuration, log.logger, out, RecorderKinds::shared(), policy);
  try {
    driver->record();
    ADD_FAILURE();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Failed to enable DAL devices.");
    EXPECT_EQ(e.errorTitle(), "internalError: Failed to enable DAL devices.");
  }
  EXPECT_TRUE(log.contains("Enabling DAL devices..."));
  EXPECT_EQ(driver->conductor(), nullptr);  // no recorder was made
}

}  // namespace
}  // namespace strovel::testing
