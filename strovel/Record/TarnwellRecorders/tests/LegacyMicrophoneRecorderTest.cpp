// The legacy microphone recorder over injected platform parts: the permission refusal and the
// channel limit, a session through the capture engine from a scripted input, and the clean-up's
// check of session files made by ffmpeg: files within 0.05 s stay, others get a stretched copy
// of the session's length (read back by ffprobe and sox), a stretch that fails leaves the
// session its own file, and no file is ever replaced.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <platform/media/PlatformError.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>

#include "MicrophoneTestBackend.h"
#include "SessionTestSupport.h"

namespace strovel {
namespace {

using platform::media::MediaTime;

double uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An AAC M4A of a 440 Hz tone, made by ffmpeg.
void makeTone(const std::filesystem::path& path, double seconds, int channels) {
  int status = 0;
  const std::string out = testing::run(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
          std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a aac -b:a 96k -y " +
          testing::quote(path),
      &status);
  ASSERT_EQ(status, 0) << out;
}

double probedSeconds(const std::filesystem::path& path) {
  return std::stod(testing::probe(path, "format=duration"));
}

std::string contents(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

SessionWriter::Output output(const std::filesystem::path& file, std::optional<double> seconds) {
  SessionWriter::Output o;
  o.outputURL = file;
  o.startTime = 100;
  if (seconds) o.duration = MediaTime::fromSeconds(*seconds, 1000);
  return o;
}

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<LegacyMicrophoneRecorder> recorder = LegacyMicrophoneRecorder::make(
      "mic", microphone("mic-1"), dir.path(), testing::makeLogger(sink), backend(2));
  ~Fixture() { recorder->cleanup(); }
};

TEST(LegacyMicrophoneRecorderTest, RefusedPermissionComesFirst) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  auto b = backend(2);
  b.accessGranted = [] { return false; };
  try {
    LegacyMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(),
                                   testing::makeLogger(sink), b);
    FAIL() << "no error";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.errorTitle(), "missingPermission: microphoneAccess");
    EXPECT_EQ(e.message(), "To record audio microphone access is required.");
  }
  EXPECT_TRUE(sink->snapshot().empty());
}

TEST(LegacyMicrophoneRecorderTest, PlainAacOfAtMostTwoChannels) {
  for (const int channels : {1, 2, 6}) {
    SCOPED_TRACE(channels);
    testing::TempDir dir;
    auto sink = std::make_shared<testing::LogSink>();
    auto recorder = LegacyMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(),
                                                   testing::makeLogger(sink), backend(channels));
    const auto settings = recorder->assetWriterSettings().outputSettings;
    EXPECT_EQ(settings.codec, "aac");
    EXPECT_EQ(settings.channelCount, std::min(channels, 2));
    EXPECT_EQ(sink->count("More than 2 audio channels is not supported, limitting output settings "
                          "to 2 channels."),
              channels > 2 ? 1u : 0u);
    EXPECT_TRUE(sink->find("Created AVCaptureDevice for microphone."));
    // No sessions: an entry with none.
    const auto entry = recorder->cleanup();
    const auto* microphoneEntry = entry.payloadIf<metadata::Microphone>();
    ASSERT_NE(microphoneEntry, nullptr);
    EXPECT_TRUE(microphoneEntry->sessions.empty());
  }
}

// Three sessions of 10 s: a file of 10.03 s stays; 10.2 s (stereo) and 9.7 s (mono) get copies
// of 10 s at the tone's pitch, under the first name and then a name of their own.
TEST(LegacyMicrophoneRecorderTest, FilesOffByMoreThanTheThresholdAreStretched) {
  Fixture f;
  const struct {
    double fileSeconds;
    int channels;
    const char* reported;
  } cases[] = {
      {10.03, 2, "mic-0.m4a"}, {10.2, 2, "mic-stretched.m4a"}, {9.7, 1, "mic-stretched-2.m4a"}};
  std::vector<SessionWriter::Output> outputs;
  std::vector<std::string> originals;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto file = f.dir.path() / ("mic-" + std::to_string(i) + ".m4a");
    makeTone(file, cases[i].fileSeconds, cases[i].channels);
    originals.push_back(contents(file));
    outputs.push_back(output(file, 10.0));
  }
  const auto records = f.recorder->checkSessionFiles(outputs);
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fileSeconds);
    const auto& c = cases[i];
    const auto reported = f.dir.path() / c.reported;
    EXPECT_EQ(records[i].outputFilename, c.reported);
    const double seconds = probedSeconds(reported);
    // The copy lasts the session, within one AAC frame; the record gives its measured length.
    const double expected = i == 0 ? c.fileSeconds : 10.0;
    EXPECT_NEAR(seconds, expected, 1024.0 / 48000);
    ASSERT_TRUE(records[i].timing.durationMs);
    EXPECT_NEAR(*records[i].timing.durationMs, seconds * 1000, 25);
    EXPECT_NEAR(*records[i].timing.unixEndMs - records[i].timing.unixStartMs,
                *records[i].timing.durationMs, 0.001);
    EXPECT_EQ(testing::probe(reported, "stream=channels", "a:0"), std::to_string(c.channels));
    EXPECT_EQ(testing::decodeErrors(reported), "");
    const auto wav = f.dir.path() / ("decoded-" + std::to_string(i) + ".wav");
    testing::run("ffmpeg -nostdin -v error -i " + testing::quote(reported) + " -y " +
                 testing::quote(wav));
    const std::string stat = testing::run("sox " + testing::quote(wav) + " -n remix 1 stat");
    const auto at = stat.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat;
    EXPECT_NEAR(std::stod(stat.substr(at + 18)), 440, 15) << stat;
    // The session's own file stays as it was.
    EXPECT_EQ(contents(outputs[i].outputURL), originals[i]);
  }
  auto within = f.sink->find("File duration is within 0.05 seconds of session duration.");
  ASSERT_TRUE(within);
  EXPECT_NEAR(std::stod(within->metadata.at("durationDelta").description()), 0.03, 0.01);
  EXPECT_EQ(f.sink->count("Stretched audio file to session duration."), 2u);
  auto stretching = f.sink->find("Stretching audio file.");
  ASSERT_TRUE(stretching);
  EXPECT_EQ(stretching->metadata.at("inputSampleRate").description(), "48000");
}

// Through the capture engine: a scripted microphone delivering all along, in buffers of 20 ms as
// the PulseAudio input does, writes one plain file of its session's length, which stays. (The
// writer lets the last buffer run past the session's end: buffers of 0.1 s would make the file
// up to 0.1 s too long.)
TEST(LegacyMicrophoneRecorderTest, SessionThroughTheEngineKeepsItsFile) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  capture::ScriptedSegment tone;
  tone.seconds = 30;
  tone.buffer = 0.02;
  auto recorder =
      LegacyMicrophoneRecorder::make("mic", microphone("mic-1"), dir.path(),
                                     testing::makeLogger(sink), backend(1, audioScript({tone})));
  recorder->setup();
  auto session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  recorder->prepare(session, [](const Metadata::RecorderOutput&) {});
  session->start(uptimeNow());
  usleep(1'500'000);
  session->stop(uptimeNow());
  const auto entry = recorder->cleanup();
  const auto* microphoneEntry = entry.payloadIf<metadata::Microphone>();
  ASSERT_NE(microphoneEntry, nullptr);
  ASSERT_EQ(microphoneEntry->sessions.size(), 1u);
  const auto& record = microphoneEntry->sessions[0];
  EXPECT_EQ(record.outputFilename, "mic-0.m4a");
  const double seconds = probedSeconds(dir.path() / "mic-0.m4a");
  EXPECT_NEAR(seconds, session->recordUntil() - session->recordFrom(), 0.05);
  EXPECT_NEAR(*record.timing.durationMs, seconds * 1000, 25);
  EXPECT_EQ(testing::probe(dir.path() / "mic-0.m4a", "stream=codec_name", "a:0"), "aac");
  EXPECT_TRUE(sink->find("File duration is within 0.05 seconds of session duration."));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mic-stretched.m4a"));
}

// A file already under the copy's name is never replaced.
TEST(LegacyMicrophoneRecorderTest, StretchedCopyTakesAFreeName) {
  Fixture f;
  const auto file = f.dir.path() / "mic-0.m4a";
  makeTone(file, 10.2, 1);
  std::ofstream(f.dir.path() / "mic-stretched.m4a") << "someone else's";
  const auto records = f.recorder->checkSessionFiles({output(file, 10.0)});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outputFilename, "mic-stretched-0.m4a");
  EXPECT_EQ(contents(f.dir.path() / "mic-stretched.m4a"), "someone else's");
  EXPECT_NEAR(probedSeconds(f.dir.path() / "mic-stretched-0.m4a"), 10.0, 1024.0 / 48000);
}

// A stretch that cannot be made (six channels; a session of no length) is logged; the session
// keeps its own file and length, and no unfinished copy is left.
TEST(LegacyMicrophoneRecorderTest, FailedStretchKeepsTheSessionsFile) {
  const struct {
    int channels;
    double sessionSeconds;
  } cases[] = {{6, 2.0}, {1, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    Fixture f;
    const auto file = f.dir.path() / "mic-0.m4a";
    makeTone(file, 2.5, c.channels);
    const auto records = f.recorder->checkSessionFiles({output(file, c.sessionSeconds)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outputFilename, "mic-0.m4a");
    EXPECT_NEAR(*records[0].timing.durationMs, 2500, 25);
    EXPECT_TRUE(f.sink->find("Failed to stretch audio file."));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "mic-stretched.m4a"));
  }
}

// A session without a length, or a file that does not read, fails the whole clean-up.
TEST(LegacyMicrophoneRecorderTest, MissingDurationOrBrokenFileFailsTheCleanup) {
  Fixture f;
  const auto good = f.dir.path() / "mic-0.m4a";
  makeTone(good, 1.0, 1);
  try {
    f.recorder->checkSessionFiles({output(good, 1.0), output(f.dir.path() / "mic-1.m4a", {})});
    FAIL() << "no error";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Session duration is missing.");
    EXPECT_EQ(e.type(), StrovelError::ErrorType::internalError);
  }
  EXPECT_TRUE(f.sink->find("Session duration is missing from session during cleanup."));
  const auto broken = f.dir.path() / "mic-2.m4a";
  std::ofstream(broken) << "not a movie";
  EXPECT_THROW(f.recorder->checkSessionFiles({output(broken, 1.0)}),
               platform::media::PlatformError);
}

}  // namespace
}  // namespace strovel
