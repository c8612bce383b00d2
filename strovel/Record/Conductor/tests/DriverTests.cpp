// The recording driver in process: the recorders it makes per channel and their ids, its
// refusals before anything is on disk, and the capture kit's records in the program's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Tarnwell/TWLogger.h>
#include <chrono>
#include <thread>

#include <strovel/Conductor/Strovel.h>
#include <strovel/Configuration/StrovelError.h>

#include "TestRecorder.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using Channel = Configuration::Channel;
using Kind = RecorderKinds::Kind;

// Kinds whose makers make test recorders with the ids the driver's rules give.
void addTestKinds(RecorderKinds& kinds) {
  auto one = [](std::string_view suffix) {
    return [suffix](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
      return {std::make_shared<TestRecorder>(TestRecorderOptions{.id = c.recorderId(suffix)})};
    };
  };
  kinds.add(Kind::focus, one("focus"));
  kinds.add(Kind::microphone, one("microphone"));
  kinds.add(Kind::input, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
    return {std::make_shared<TestRecorder>(TestRecorderOptions{.id = c.recorderId("cursor")}),
            std::make_shared<TestRecorder>(TestRecorderOptions{.id = c.recorderId("input")})};
  });
}

Channel input(std::optional<std::string> id = std::nullopt) {
  Configuration::Input options;
  options.id = std::move(id);
  return Channel::input(options);
}
Channel focus(std::optional<std::string> id = std::nullopt) {
  Configuration::Focus options;
  options.id = std::move(id);
  return Channel::focus(options);
}
Channel microphone() {
  Configuration::Microphone options;
  options.deviceId = "mic";
  return Channel::microphone(options);
}

TEST(DriverTest, RecorderIdsFollowTheChannels) {
  struct Case {
    std::vector<Channel> channels;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {{input()}, {"channel-0-cursor", "channel-0-input"}},
      {{input("keys")}, {"keys", "keys"}},
      {{input(), focus()}, {"channel-0-cursor", "channel-0-input", "channel-1-focus"}},
      {{focus("f"), microphone()}, {"f", "channel-1-microphone"}},
  };
  RecordingLogger log;
  NDJSONWriter writer(-1);
  RecorderKinds kinds;
  addTestKinds(kinds);
  for (const auto& c : cases) {
    Configuration configuration;
    configuration.outputDirectory = "/nonexistent";
    configuration.channels = c.channels;
    std::vector<std::string> ids;
    for (const auto& recorder :
         Strovel::createRecorders(configuration, "/nonexistent", log.logger, writer, kinds)) {
      ids.push_back(recorder->id());
    }
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(DriverTest, KindsNotBuiltAreRefusedByName) {
  RecordingLogger log;
  NDJSONWriter writer(-1);
  RecorderKinds kinds;
  addTestKinds(kinds);
  const std::vector<std::pair<Channel, std::string>> cases{
      {Channel::display({}), "DisplayRecorder is not available in this build"},
      {Channel::systemAudio({}), "SystemAudioRecorder is not available in this build"},
      {Channel::legacyMicrophone({}), "LegacyMicrophoneRecorder is not available in this build"},
  };
  for (const auto& [channel, message] : cases) {
    Configuration configuration;
    configuration.channels = {focus(), channel};
    try {
      Strovel::createRecorders(configuration, "/nonexistent", log.logger, writer, kinds);
      ADD_FAILURE() << message;
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST(DriverTest, InvalidConfigurationIsRefusedBeforeAnythingIsOnDisk) {
  TempDir dir;
  RecordingLogger log;
  NDJSONWriter writer(-1);
  RecorderKinds kinds;
  addTestKinds(kinds);
  Configuration configuration;
  configuration.outputDirectory = (dir / "recording").string();
  configuration.channels = {focus("../escape")};
  try {
    Strovel::make(configuration, log.logger, writer, kinds);
    FAIL() << "accepted";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "recording"));
}

TEST(DriverTest, KitRecordsReachTheLogAtTheProgramsLevel) {
  RecordingLogger log;
  log.logger.setLogLevel(platform::log::LogLevel::notice);
  NDJSONWriter writer(-1);
  RecorderKinds kinds;
  addTestKinds(kinds);
  Configuration configuration;
  configuration.outputDirectory = "/nonexistent";
  configuration.channels = {focus()};
  auto driver = Strovel::make(configuration, log.logger, writer, kinds);
  auto& kit = tarnwell::TWLogger::shared();
  kit.log(
      tarnwell::TWLogLevel::info, "Capture", [] { return "kit info"; }, {},
      [] { return tarnwell::TWLogger::StringMap{}; });
  kit.log(
      tarnwell::TWLogLevel::debug, "Capture", [] { return "kit debug"; }, {},
      [] { return tarnwell::TWLogger::StringMap{}; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!log.contains("kit info") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(log.contains("notice [Tarnwell/Capture] kit info"));
  EXPECT_FALSE(log.contains("kit debug"));
  driver.reset();  // the kit's handler holds the driver weakly: later records are dropped
  kit.log(
      tarnwell::TWLogLevel::error, "Capture", [] { return "after"; }, {},
      [] { return tarnwell::TWLogger::StringMap{}; });
  EXPECT_FALSE(log.contains("after"));
}

}  // namespace
}  // namespace strovel::testing
