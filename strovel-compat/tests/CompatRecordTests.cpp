// `strovel-compat record` run as a child (the real program, with older-interface test
// recorders), driven by real signals; each step waits for the effect of the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RecordProcess.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;

std::string compatProgram() { return testProgram("strovel-compat-test-recorders"); }

// The recording goes into a subdirectory, so the files by which the tests steer the recorders,
// "abort" and "release-setup", lie beside it and not in it.
json configuration(const TempDir& dir, json channels) {
  return {{"outputDirectory", (dir / "recording").string()}, {"channels", std::move(channels)}};
}

// The input channel has no id, so its two recorders get ids made from the channel's index. The
// microphone's id is a parameter because certain words in it steer the test recorder.
json inputAndMicrophone(const std::string& micId = "mic") {
  return json::array({{{"type", "input"}, {"captureKeyStrokes", false}},
                      {{"type", "legacyMicrophone"}, {"id", micId}, {"deviceId", "m"}}});
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the recording's log holds `what` at least `count` times.
bool waitForLogCount(const TempDir& dir, const std::string& what, std::size_t count) {
  // The steady clock keeps the limit at 30 seconds even if the system time is changed during the
  // run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The count matters for lines that repeat: after a second SIGCONT the first "Recording
    // resumed." is still in the log, so waiting for one occurrence would return at once.
    if (occurrences(readFile(dir / "recording" / "strovel.log"), what) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The first session prepared, then started by SIGCONT.
void startFirstSession(RecordProcess& strovel, const TempDir& dir) {
  // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(waitForLogCount(dir, "Recording resumed.", 1));
}

std::string log(const TempDir& dir) { return readFile(dir / "recording" / "strovel.log"); }

// Every object's keys stand in sorted order in the text.
void expectSortedKeys(const nlohmann::ordered_json& value) {
  // ordered_json keeps the keys as they stand in the text. Plain json would sort them on parsing,
  // and the check could never fail.
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) {
      keys.push_back(key);
      expectSortedKeys(member);
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << value.dump();
  } else if (value.is_array()) {
    for (const auto& member : value) expectSortedKeys(member);
  }
}

TEST(CompatRecordTest, ThreeSessionsTheLastOnlyPreparedEndWithExitZero) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, inputAndMicrophone()), compatProgram());
  ASSERT_NO_FATAL_FAILURE(startFirstSession(strovel, dir));
  // A pause ends the running session and prepares the next. Two rounds of resume and pause
  // therefore leave two finished sessions and a third that is only prepared.
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGCONT);
  ASSERT_TRUE(waitForLogCount(dir, "Recording resumed.", 2));
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  // The metadata is not there between sessions; it appears only after the stop.
  EXPECT_FALSE(std::filesystem::exists(dir / "recording" / "metadata.json"));
  // The stop finds a session that was prepared but not resumed. The program starts it briefly so
  // that it can be stopped, hence the third session in the metadata and its short length.
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);

  // Nothing but "recordingPrepared" while nothing fails.
  EXPECT_EQ(strovel.messageTypes(), (std::vector<std::string>(3, "recordingPrepared")));
  std::string text = readFile(dir / "recording" / "metadata.json");
  EXPECT_NE(text.find("\n  \""), std::string::npos);  // pretty-printed
  auto ordered = nlohmann::ordered_json::parse(text);
  expectSortedKeys(ordered);
  json doc = json::parse(text);
  EXPECT_FALSE(doc.contains("state"));
  EXPECT_EQ(doc.at("strovelVersion"), "1.10.1");
  ASSERT_EQ(doc.at("sessions").size(), 3u);
  EXPECT_GT(doc["sessions"][1]["durationMs"].get<double>(), 0);
  EXPECT_LT(doc["sessions"][2]["durationMs"].get<double>(), 1000);
  std::vector<std::pair<std::string, std::string>> recorders;
  for (const auto& output : doc.at("recorders"))
    recorders.emplace_back(output["type"], output["id"]);
  // The order follows the channels, and the input channel gives its cursor recorder before its
  // input recorder. Both carry the channel index 0, while the microphone keeps the id from the
  // configuration.
  EXPECT_EQ(
      recorders,
      (std::vector<std::pair<std::string, std::string>>{
          {"cursor", "channel-0-cursor"}, {"input", "channel-0-input"}, {"microphone", "mic"}}));
  // The third session's files stay.
  EXPECT_TRUE(std::filesystem::exists(dir / "recording" / "mic-2.txt"));
  EXPECT_EQ(doc["recorders"][2]["sessions"].size(), 3u);
  std::string lines = log(dir);
  EXPECT_NE(lines.find("[SignalHandler] Received SIGTSTP."), std::string::npos);
  EXPECT_NE(lines.find("[SignalHandler] Received SIGTERM."), std::string::npos);
  EXPECT_NE(lines.find("Starting the recording to be able to stop."), std::string::npos);
}

TEST(CompatRecordTest, SigintWhileRecordingEndsLikeSigterm) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, inputAndMicrophone()), compatProgram());
  ASSERT_NO_FATAL_FAILURE(startFirstSession(strovel, dir));
  // The first session is still running and no pause has prepared another, so the metadata lists
  // just one.
  strovel.signal(SIGINT);
  EXPECT_EQ(strovel.waitForExit(), 0);
  json doc = json::parse(readFile(dir / "recording" / "metadata.json"));
  ASSERT_EQ(doc.at("sessions").size(), 1u);
  EXPECT_GT(doc["sessions"][0]["durationMs"].get<double>(), 0);
  EXPECT_NE(log(dir).find("[SignalHandler] Received SIGINT."), std::string::npos);
}

TEST(CompatRecordTest, ASecondPauseInARowOnlyLogs) {
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, inputAndMicrophone()), compatProgram());
  ASSERT_NO_FATAL_FAILURE(startFirstSession(strovel, dir));
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(strovel.waitForMessage("recordingPrepared"));
  strovel.signal(SIGTSTP);
  ASSERT_TRUE(waitForLogCount(dir, "No session was running, the pause is ignored.", 1));
  strovel.signal(SIGTERM);
  EXPECT_EQ(strovel.waitForExit(), 0);
  json doc = json::parse(readFile(dir / "recording" / "metadata.json"));
  // The first pause had already prepared the second session, which the stop then ends. Had the
  // ignored pause prepared one too, there would be three.
  EXPECT_EQ(doc.at("sessions").size(), 2u);
}

TEST(CompatRecordTest, AStopDuringSetUpIsCarriedOutWhenTheRecordersAreReady) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    RecordProcess strovel(dir, configuration(dir, inputAndMicrophone("hold-setup-mic")),
                          compatProgram());
    // Set-up must have begun before the signal is sent, and the microphone's id keeps it from
    // finishing until the release file exists.
    ASSERT_TRUE(waitForLogCount(dir, "Setting up all recorders.", 1));
    strovel.signal(sig);
    ASSERT_TRUE(waitForLogCount(dir, "Stop deferred until the recorders are prepared.", 1));
    EXPECT_FALSE(std::filesystem::exists(dir / "recording" / "metadata.json"));
    // An empty file is enough. Creating it lets set-up finish, and the deferred stop is then
    // carried out without a second signal.
    std::ofstream(dir / "release-setup") << "";
    EXPECT_EQ(strovel.waitForExit(), 0) << sig;
    json doc = json::parse(readFile(dir / "recording" / "metadata.json"));
    EXPECT_EQ(doc.at("sessions").size(), 1u);
  }
}

TEST(CompatRecordTest, AbortsEndCleanlyOrWithTheStopsFailure) {
  struct Case {
    std::string micId;
    int exitCode;
    bool metadata;
  } cases[] = {
      {"abort-stopped", 0, true},
      // The stop fails: the announcement, then exit 1 with the stop's error.
      {"abort-stopped-fail-cleanup", 1, true},
      {"abort-failed", 1, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RecordProcess strovel(dir, configuration(dir, inputAndMicrophone(c.micId)), compatProgram());
    ASSERT_NO_FATAL_FAILURE(startFirstSession(strovel, dir));
    // The file is created only once the first session runs, so the abort meets an active
    // recording.
    std::ofstream(dir / "abort") << "";
    EXPECT_EQ(strovel.waitForExit(), c.exitCode) << c.micId;
    EXPECT_EQ(std::filesystem::exists(dir / "recording" / "metadata.json"), c.metadata);
    // Both "abort-stopped" ids contain this text, so the announcement is expected whether or not
    // the cleanup then fails; "abort-failed" ends without it.
    bool announced = c.micId.find("abort-stopped") != std::string::npos;
    auto types = strovel.messageTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "recordingStoppedWithError"),
              announced ? 1 : 0)
        << c.micId;
    if (c.exitCode == 1) {
      json error = strovel.standardErrorRecord();
      EXPECT_EQ(error.at("message"), c.micId == "abort-failed"
                                         ? "Test recorder lost its source"
                                         : "Stop recording encountered 1 errors during cleanup.");
    }
  }
}

TEST(CompatRecordTest, VersionAndOlderConfiguration) {
  std::string command = compatProgram() + " --version";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  // If nothing was printed, fgets returns null and the string is empty, so the comparison below
  // fails in the ordinary way.
  std::string version = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(version, "1.10.1\n");

  // A focus channel does not exist in this build.
  TempDir dir;
  RecordProcess strovel(dir, configuration(dir, json::array({{{"type", "focus"}}})),
                        compatProgram());
  // The focus channel is refused as an invalid configuration. The webcam below is a known kind and
  // fails later, for want of a recorder, with a message of its own.
  EXPECT_EQ(strovel.waitForExit(), 1);
  EXPECT_EQ(strovel.standardErrorRecord().at("type"), "invalidConfiguration");
  // A kind without a recorder in this build.
  TempDir other;
  RecordProcess webcam(other,
                       configuration(other, json::array({{{"type", "webcam"}, {"deviceId", "c"}}})),
                       compatProgram());
  EXPECT_EQ(webcam.waitForExit(), 1);
  EXPECT_EQ(webcam.standardErrorRecord().at("message"),
            "WebcamRecorder is not available in this build");
}

}  // namespace
}  // namespace strovel::testing
