// `strovel record` run as a child (the real program, with test recorders registered), driven
// by real signals; its standard output, standard error, exit code, "metadata.json" and
// "strovel.log" checked. Each step waits for the effect of the previous signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordProcess.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;

json configuration(const TempDir& dir, json channels) {
  return {{"outputDirectory", (dir / "recording").string()}, {"channels", std::move(channels)}};
}

// input (no id: two recorders), focus, and a microphone that only reports ended sessions.
json threeChannels() {
  return json::array({{{"type", "input"}, {"captureKeyStrokes", false}},
                      {{"type", "focus"}, {"id", "focus"}},
                      {{"type", "microphone"}, {"id", "lazy-mic"}, {"deviceId", "mic"}}});
}

json metadataOf(const TempDir& dir) {
  return json::parse(readFile(dir / "recording" / "metadata.json"));
}

bool exists(const TempDir& dir, const std::string& name) {
  return std::filesystem::exists(dir / "recording" / name);
}

TEST(RecordTest, TwoSessionsEndCompleteWithExitZero) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, threeChannels()));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGINT);  // refused; the recording goes on
  ASSERT_TRUE(strovel.waitForLog("SIGINT not supported, use SIGTERM to stop."));
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGUSR1);  // stands in for the information signal
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);

  EXPECT_EQ(strovel.messageTypes(),
            (std::vector<std::string>{"recordingPrepared", "recordingResumed", "recordingPrepared",
                                      "recordingResumed"}));
  EXPECT_EQ(strovel.messages()[0].at("pid").get<int>() > 0, true);
  json doc = metadataOf(dir);
  EXPECT_EQ(doc.at("state"), "complete");
  EXPECT_EQ(doc.at("logFilename"), "strovel.log");
  ASSERT_EQ(doc.at("sessions").size(), 2u);
  for (const auto& session : doc["sessions"]) EXPECT_GT(session.at("durationMs").get<double>(), 0);
  std::vector<std::pair<std::string, std::string>> recorders;
  for (const auto& output : doc.at("recorders")) {
    recorders.emplace_back(output.at("type"), output.at("id"));
  }
  EXPECT_EQ(recorders,
            (std::vector<std::pair<std::string, std::string>>{{"cursor", "channel-0-cursor"},
                                                              {"input", "channel-0-input"},
                                                              {"focus", "focus"},
                                                              {"microphone", "lazy-mic"}}));
  EXPECT_EQ(doc["recorders"][1].at("sessions").size(), 2u);
  EXPECT_EQ(doc["recorders"][2].at("sessions").size(), 2u);
  EXPECT_TRUE(exists(dir, "focus-1.txt"));
  std::string log = readFile(dir / "recording" / "strovel.log");
  EXPECT_NE(log.find("[Strovel] Strovel started."), std::string::npos);  // held, then written
  EXPECT_NE(log.find("[SignalHandler] Received SIGTERM."), std::string::npos);
  EXPECT_NE(log.find("[Strovel] Nominal recording ended."), std::string::npos);
}

TEST(RecordTest, PreparedOnlySessionIsRemovedWithItsFiles) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, threeChannels()));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  for (int session = 0; session < 2; ++session) {
    strovel.signal(SIGCONT);
    ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
    strovel.signal(SIGTSTP);
    ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  }
  ASSERT_TRUE(exists(dir, "focus-2.txt"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);

  // The stop starts the prepared session to be able to stop it, and announces that too.
  EXPECT_EQ(
      strovel.messageTypes(),
      (std::vector<std::string>{"recordingPrepared", "recordingResumed", "recordingPrepared",
                                "recordingResumed", "recordingPrepared", "recordingResumed"}));
  json doc = metadataOf(dir);
  EXPECT_EQ(doc.at("state"), "complete");
  EXPECT_EQ(doc.at("sessions").size(), 2u);
  for (int i : {1, 2, 3}) EXPECT_EQ(doc["recorders"][i].at("sessions").size(), 2u) << i;
  EXPECT_FALSE(exists(dir, "focus-2.txt"));
  EXPECT_FALSE(exists(dir, "channel-0-input-2.txt"));
  EXPECT_TRUE(exists(dir, "focus-1.txt"));
  // The microphone never reported the third session: its second one stays, file and all.
  EXPECT_EQ(doc["recorders"][3]["sessions"][1].at("outputFilename"), "lazy-mic-1.txt");
  EXPECT_TRUE(exists(dir, "lazy-mic-1.txt"));
  EXPECT_TRUE(strovel.waitForLog("Removed last session from metadata."));
}

TEST(RecordTest, StopDuringSetupIsCarriedOutOnceReady) {
  TempDir dir;
  RecordProcess strovel(
      dir, configuration(dir, json::array({{{"type", "focus"}, {"id", "hold-setup"}}})));
  ASSERT_TRUE(strovel.waitForLog("Installed signal handlers on process"));
  strovel.signal(SIGTERM);
  ASSERT_TRUE(strovel.waitForLog("Stop deferred until the recorders are prepared."));
  std::ofstream(dir / "release-setup") << "";
  EXPECT_EQ(strovel.waitForExit(), 0);
  EXPECT_EQ(strovel.messageTypes(),
            (std::vector<std::string>{"recordingPrepared", "recordingResumed"}));
  json doc = metadataOf(dir);
  EXPECT_EQ(doc.at("state"), "complete");
  EXPECT_TRUE(doc.at("sessions").empty());
  EXPECT_TRUE(doc["recorders"][0].at("sessions").empty());
  EXPECT_FALSE(exists(dir, "hold-setup-0.txt"));
}

TEST(RecordTest, PauseWithNothingRecordingIsIgnored) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, json::array({{{"type", "focus"}}})));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGTSTP);  // before the first start: nothing to pause, nothing to prepare
  ASSERT_TRUE(strovel.waitForLog("[SignalHandler] No session was running, the pause is ignored."));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGTSTP);  // finds the next session prepared: ignored as well
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);
  EXPECT_EQ(strovel.messageTypes(),
            (std::vector<std::string>{"recordingPrepared", "recordingResumed", "recordingPrepared",
                                      "recordingResumed"}));
  json doc = metadataOf(dir);
  EXPECT_EQ(doc.at("state"), "complete");
  EXPECT_EQ(doc.at("sessions").size(), 2u);
  EXPECT_EQ(readFile(dir / "recording" / "strovel.log").find("Error during conductor"),
            std::string::npos);
}

TEST(RecordTest, RecorderAbortEndsByMode) {
  struct Case {
    std::string id;
    int exitCode;
  };
  for (const Case& c : {Case{"abort-stopped", 0}, Case{"abort-failed", 1}}) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    RecordProcess strovel(dir,
                          configuration(dir, json::array({{{"type", "focus"}, {"id", c.id}}})));
    ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
    strovel.signal(SIGCONT);
    ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
    std::ofstream(dir / "abort") << "";
    EXPECT_EQ(strovel.waitForExit(), c.exitCode);

    json doc = metadataOf(dir);
    EXPECT_EQ(doc.at("state"), "complete");
    EXPECT_EQ(doc.at("sessions").size(), 1u);
    if (c.exitCode == 0) {
      ASSERT_EQ(strovel.messageTypes().back(), "recordingStoppedWithError");
      EXPECT_EQ(strovel.messages().back().at("error").at("message"),
                "Test recorder lost its source");
      EXPECT_TRUE(readFile(dir / "stderr").empty());
    } else {
      json record = strovel.standardErrorRecord();
      EXPECT_EQ(record.at("type"), "internalError");
      EXPECT_EQ(record.at("message"), "Test recorder lost its source");
      EXPECT_EQ(strovel.messageTypes().back(), "recordingResumed");
    }
  }
}

TEST(RecordTest, RefusalsEndWithTheErrorRecord) {
  struct Case {
    std::string name;
    json channels;
    bool folderExists;
    std::string type, message;
    bool recorded;  // whether a "metadata.json" is left
  };
  const std::vector<Case> cases{
      {"folder exists", json::array({{{"type", "focus"}}}), true, "invalidConfiguration",
       "Output directory already exists", false},
      {"kind not built",
       json::array({{{"type", "focus"}}, {{"type", "webcam"}, {"deviceId", "c"}}}), false,
       "invalidConfiguration", "WebcamRecorder is not available in this build", false},
      {"set-up fails", json::array({{{"type", "focus"}, {"id", "fail-setup"}}}), false,
       "internalError", "Test recorder fail-setup failed to set up", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.folderExists) std::filesystem::create_directory(dir / "recording");
    RecordProcess strovel(dir, configuration(dir, c.channels));
    EXPECT_EQ(strovel.waitForExit(), 1);
    json record = strovel.standardErrorRecord();
    EXPECT_EQ(record.at("type"), c.type);
    EXPECT_EQ(record.at("message"), c.message);
    EXPECT_EQ(exists(dir, "metadata.json"), c.recorded);
    EXPECT_TRUE(strovel.messageTypes().empty());
    if (c.folderExists) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "recording"));
    }
  }
}

TEST(RecordTest, FailedCleanupEndsWithExitOneAfterTheFinalMetadata) {
  TempDir dir;
  RecordProcess strovel(
      dir, configuration(
               dir, json::array(
                        {{{"type", "focus"}},
                         {{"type", "microphone"}, {"id", "fail-cleanup"}, {"deviceId", "mic"}}})));
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(strovel.waitForMessage("recordingResumed"));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 1);
  EXPECT_EQ(strovel.standardErrorRecord().at("message"),
            "Stop recording encountered 1 errors during cleanup.");
  json doc = metadataOf(dir);
  EXPECT_EQ(doc.at("state"), "complete");
  ASSERT_EQ(doc.at("recorders").size(), 1u);
  EXPECT_EQ(doc["recorders"][0].at("id"), "channel-0-focus");
}

}  // namespace
}  // namespace strovel::testing
