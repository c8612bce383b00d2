// The microphone recorder over injected platform parts: the permission refusal, the device
// lookup, the channel limit of the output settings, and the silence lines of a scripted input.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/TarnwellRecorders/TarnwellMicrophoneRecorder.h>

#include "MicrophoneTestBackend.h"
#include "SessionTestSupport.h"

namespace strovel {
namespace {

using json = nlohmann::json;

// The backend lists "mic-1" and would accept it, so the refusal can only come from accessGranted.
// The input factory records whether it was reached: a false flag at the end shows that make()
// threw before it built an input.
TEST(MicrophoneRecorderTest, RefusedPermissionComesFirstAndLogsNothing) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  // The writer gets -1 in place of an open descriptor, because this test looks only at the thrown
  // error and the log.
  NDJSONWriter out(-1);
  auto b = backend(2);
  b.accessGranted = [] { return false; };
  bool lookedUp = false;
  b.makeInput = [&](const capture::CaptureDevice&) -> std::shared_ptr<capture::CaptureInput> {
    lookedUp = true;
    return nullptr;
  };
  try {
    TarnwellMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(), out,
                                     testing::makeLogger(sink), b);
    // FAIL() returns from the test, so a make() that does not throw never reaches the checks
    // below. An exception of another type passes the handler and is reported by the test framework
    // as a failure.
    FAIL() << "no error";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
    EXPECT_EQ(e.permission(), StrovelError::Permission::microphoneAccess);
    EXPECT_EQ(e.message(), "To record audio microphone access is required.");
    EXPECT_EQ(e.errorTitle(), "missingPermission: microphoneAccess");
  }
  EXPECT_FALSE(lookedUp);
  EXPECT_TRUE(sink->snapshot().empty());
}

TEST(MicrophoneRecorderTest, UnknownDeviceIsCantFindDevice) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  NDJSONWriter out(-1);
  try {
    // backend(2) lists "mic-1" alone and grants access, so the id is the only thing that can fail
    // here.
    TarnwellMicrophoneRecorder::make("mic", microphone("no-such-mic"), dir.path(), out,
                                     testing::makeLogger(sink), backend(2));
    FAIL() << "no error";
  } catch (const DeviceError& e) {
    EXPECT_EQ(e.deviceId(), "no-such-mic");
  }
}

TEST(MicrophoneRecorderTest, OutputSettingsKeepAtMostTwoChannels) {
  // One and two channels pass through unchanged and without a warning; six are cut to two and must
  // be reported.
  const struct {
    int sourceChannels;
    int written;
    bool warned;
  } cases[] = {{1, 1, false}, {2, 2, false}, {6, 2, true}};
  for (const auto& c : cases) {
    // Puts the source channel count into a failure's message, since all three cases share the same
    // checks.
    SCOPED_TRACE(c.sourceChannels);
    testing::TempDir dir;
    auto sink = std::make_shared<testing::LogSink>();
    NDJSONWriter out(-1);
    // The recorder is made but never set up, so the settings must already be available after
    // make().
    auto recorder =
        TarnwellMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(), out,
                                         testing::makeLogger(sink), backend(c.sourceChannels));
    const auto settings = recorder->assetWriterSettings().outputSettings;
    EXPECT_EQ(settings.codec, "aac");
    // The same rate as the backend's active format reports.
    EXPECT_EQ(settings.sampleRate, 48000);
    EXPECT_EQ(settings.channelCount, c.written);
    // The text is matched as the recorder spells it, so a change of spelling there has to be made
    // here too.
    auto warning = sink->find(
        "More than 2 audio channels is not supported, limitting output settings to 2 channels.");
    // Checks both directions: a missing warning fails with six channels, and an unexpected one
    // fails with one or two.
    ASSERT_EQ(warning.has_value(), c.warned);
    if (warning) {
      // The literal "6" holds because the assertion above lets only the six-channel case get here
      // with a warning.
      EXPECT_EQ(warning->metadata.at("channels").description(), "6");
      EXPECT_EQ(warning->metadata.at("localizedName").description(), "Desk Microphone");
    }
    recorder->cleanup();
  }
}

// 1.5 s of zeros between sound: one started line, then one resumed line, in that order, dated
// at the first zero buffer; without an observer neither carries "hal".
TEST(MicrophoneRecorderTest, SilenceLinesFollowTheDetector) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  const auto linesPath = dir.path() / "stdout.ndjson";
  // A real file instead of -1, because the lines are read back below. The test opens this
  // descriptor and closes it itself.
  const int fd = ::open(linesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  NDJSONWriter out(fd);
  capture::ScriptedSegment tone;
  tone.seconds = 0.5;
  // Copied from the tone and then changed, so the two kinds of segment differ only in length and
  // in the zero flag. The script runs 0.5 + 1.5 + 0.5 = 2.5 s.
  capture::ScriptedSegment zeros = tone;
  zeros.seconds = 1.5;
  zeros.zero = true;
  auto recorder = TarnwellMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(), out,
                                                   testing::makeLogger(sink),
                                                   backend(1, audioScript({tone, zeros, tone})));
  recorder->setup();
  // The script ends after 2.5 s; the engine's set-up has taken part of that.
  for (int i = 0; i < 400 && sink->count("Microphone source resumed delivering non-zero PCM.") == 0;
       ++i) {
    // 400 rounds of 10 ms give at least 4 s, longer than the script. Running out of rounds is no
    // failure in itself; the count of lines below then decides.
    usleep(10'000);
  }
  // Clean-up runs while the descriptor is still open, since the recorder was given a writer over
  // it. The file is read only after both are done.
  recorder->cleanup();
  ::close(fd);

  std::ifstream in(linesPath);
  std::vector<json> lines;
  // parse() throws on a malformed line, so a torn or partial line fails the test as well.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  std::vector<json> pureZero;
  for (const auto& l : lines) {
    // The default "" lets lines without a "detector" key be passed over instead of throwing.
    if (l.value("detector", "") == "pureZero") pureZero.push_back(l);
  }
  // Must be an assertion that stops the test, because the elements 0 and 1 are read next. On
  // failure it prints every line, not just the filtered ones.
  ASSERT_EQ(pureZero.size(), 2u) << json(lines).dump();
  EXPECT_EQ(pureZero[0].at("type"), "silentAudioStarted");
  EXPECT_EQ(pureZero[1].at("type"), "silentAudioResumed");
  for (const auto& l : pureZero) {
    EXPECT_EQ(l.at("source"), "mic");
    EXPECT_EQ(l.at("strovel"), true);
    EXPECT_FALSE(l.contains("hal"));
  }
  // The resumed line repeats the start of the silence it ends, which is how the two can be paired.
  EXPECT_EQ(pureZero[1].at("unixStartMs"), pureZero[0].at("unixStartMs"));
  // The 1.5 s zero segment must come out as 1500 ms, give or take 1 ms, so the length follows the
  // script and not the polling above.
  EXPECT_NEAR(pureZero[1].at("durationMs").get<double>(), 1500, 1);
  EXPECT_NEAR(pureZero[1].at("processTimeEndMs").get<double>() -
                  pureZero[1].at("processTimeStartMs").get<double>(),
              1500, 1);
}

}  // namespace
}  // namespace strovel
