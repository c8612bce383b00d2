// The capture engine in its older variant over a scripted microphone that stalls for 2 s: the
// kit's gap filler keeps the session's length with silence in the gap; a gap filler that keeps
// failing aborts the recording once; the microphones' clean-up stretches files off their
// sessions' lengths into copies of their own.
#include <gtest/gtest.h>

#include <fstream>

#include <Tarnwell/AudioGapFiller.h>
#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>
#include <strovel/Output/ClockBases.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/compat/EngineRecorder.h>
#include <strovel/compat/MicrophoneRecorder.h>

#include "SessionTestSupport.h"

namespace strovel::compat {
namespace {

namespace capture = platform::capture;
using strovel::testing::LogSink;
using strovel::testing::TempDir;

capture::CaptureScript stallingMicrophone() {
  capture::CaptureScript script;
  script.mediaType = platform::media::MediaType::audio;
  auto part = [](double seconds, bool stall) {
    capture::ScriptedSegment s;
    s.seconds = seconds;
    s.stall = stall;
    s.channels = 2;
    s.buffer = 0.02;
    return s;
  };
  script.segments = {part(2.5, false), part(2.0, true), part(1.5, false)};
  return script;
}

// The longest run of samples below -60 dB, in seconds, through ffmpeg's decoder.
double longestSilence(const std::filesystem::path& file) {
  const std::string out = strovel::testing::run(
      "ffmpeg -v error -i " + strovel::testing::quote(file) +
      " -ac 1 -f f32le - | python3 -c 'import sys,array\n"
      "a=array.array(\"f\");a.frombytes(sys.stdin.buffer.read())\n"
      "best=run=0\nfor v in a:\n run=run+1 if abs(v)<0.001 else 0\n best=max(best,run)\n"
      "print(best/48000)'");
  return std::atof(out.c_str());
}

double probeSeconds(const std::filesystem::path& file) {
  return std::atof(strovel::testing::probe(file, "format=duration").c_str());
}

struct Recorded {
  SessionWriter::Output output;
  double sessionSeconds = 0;
};

// One session from prepare() until the script has played out.
Recorded recordStall(const std::string& id, const std::filesystem::path& folder,
                     CaptureHelper::OlderVariant variant, const platform::log::Logger& logger) {
  auto input = std::make_shared<capture::ScriptedCaptureInput>(stallingMicrophone());
  auto engine = CaptureHelper::make(id, input, true, false, AssetWriterSettings::audio(48000, 2),
                                    folder, false, false, false,
                                    UserMessage::noFramesMicrophoneTryDifferentMicrophone, nullptr,
                                    nullptr, logger, std::move(variant));
  const double started = ClockBases::uptimeNow();
  engine->setup();
  auto session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  engine->prepare(session, false, nullptr);
  const double from = ClockBases::uptimeNow();
  session->start(from);
  // The script ends 6 s after the start; the session a little before.
  while (ClockBases::uptimeNow() < started + 5.8) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double until = ClockBases::uptimeNow();
  session->stop(until);
  auto outputs = engine->cleanup();
  EXPECT_EQ(outputs.size(), 1u);
  return {outputs.at(0), until - from};
}

TEST(CompatCaptureEngineTest, AStalledMicrophoneKeepsItsSessionLength) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto logger = strovel::testing::makeLogger(sink);
  std::atomic<int> aborts = 0;
  Globals::setHandleRecorderAbortedRecording(
      [&](std::exception_ptr, RecorderAbortMode) { aborts.fetch_add(1); });

  // The kit microphone: silence for the stall, so the file lasts the session.
  auto filler = std::make_shared<tarnwell::AudioGapFiller>();
  auto abort = std::make_shared<RecorderAbort>(logger, "Test: mic");
  const Recorded kit = recordStall(
      "mic", dir.path(),
      olderEngine(abort, [filler](const auto& sample) { return filler->process(sample); }), logger);
  EXPECT_NEAR(probeSeconds(kit.output.outputURL), kit.sessionSeconds, 0.05);
  EXPECT_NEAR(longestSilence(kit.output.outputURL), 2.0, 0.15);

  EXPECT_EQ(aborts.load(), 0);
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

// Session files of given lengths against their sessions' lengths: which are stretched, under
// which names, and what the records say.
TEST(CompatMicrophoneCleanupTest, FilesOffByMoreThanTheThresholdAreStretchedIntoCopiesOfTheirOwn) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto logger = strovel::testing::makeLogger(sink);
  struct Case {
    double fileSeconds, sessionSeconds;
    std::string recorded;
  };
  const std::vector<Case> cases{
      {2.00, 2.05, "lmic-0.m4a"},            // within 0.05 s: kept
      {2.00, 2.06, "lmic-stretched.m4a"},    // lengthened
      {2.50, 2.00, "lmic-stretched-2.m4a"},  // shortened, under a name of its own
  };
  std::vector<SessionWriter::Output> outputs;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto file = dir.path() / ("lmic-" + std::to_string(k) + ".m4a");
    int status = 0;
    strovel::testing::run(
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-ac 2 -t " +
            std::to_string(cases[k].fileSeconds) + " -c:a aac " + strovel::testing::quote(file),
        &status);
    ASSERT_EQ(status, 0);
    outputs.push_back({file, std::nullopt, 100.0 + 10 * k,
                       platform::media::MediaTime::fromSeconds(cases[k].sessionSeconds, 48000)});
  }
  // A session whose file cannot be read back is left out, the others kept.
  std::ofstream(dir.path() / "lmic-3.m4a") << "broken";
  outputs.push_back(
      {dir.path() / "lmic-3.m4a", std::nullopt, 140.0, platform::media::MediaTime(2, 1)});
  auto [records, failure] = microphoneSessionRecords(
      outputs, "lmic",
      [&](const auto& in, const auto& target, const auto& out) {
        LegacyMicrophoneRecorder::stretch(in, target, out, logger);
      },
      logger, "Test: lmic");
  EXPECT_TRUE(failure);
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(records[k].outputFilename, cases[k].recorded);
    const double probed = probeSeconds(dir.path() / cases[k].recorded);
    EXPECT_NEAR(*records[k].timing.durationMs, probed * 1000, 2);
    if (k > 0) {
      EXPECT_NEAR(probed, cases[k].sessionSeconds, 0.03);
    }
  }
  // The session's own files are untouched.
  EXPECT_NEAR(probeSeconds(dir.path() / "lmic-1.m4a"), 2.0, 0.03);
}

TEST(CompatCaptureEngineTest, AFailingGapFillerStopsTheInputAndAbortsOnce) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto logger = strovel::testing::makeLogger(sink);
  std::atomic<int> aborts = 0;
  std::atomic<int> failed = 0;
  Globals::setHandleRecorderAbortedRecording([&](std::exception_ptr, RecorderAbortMode mode) {
    aborts.fetch_add(1);
    failed.fetch_add(mode == RecorderAbortMode::failed);
  });
  auto abort = std::make_shared<RecorderAbort>(logger, "Test: mic");
  std::atomic<bool> isSetUp = false;
  auto input = std::make_shared<capture::ScriptedCaptureInput>(stallingMicrophone());
  auto engine = CaptureHelper::make(
      "mic", input, true, false, AssetWriterSettings::audio(48000, 2), dir.path(), false, false,
      false, UserMessage::noFramesMicrophoneTryDifferentMicrophone, nullptr, nullptr, logger,
      olderEngine(abort,
                  [&](const platform::media::SampleBuffer& sample)
                      -> std::vector<platform::media::SampleBuffer> {
                    // Fails once set-up is done. Set-up checks the clock against the newest
                    // frame a second after its first two: a filler that stopped the input
                    // before then would leave it waiting for frames that never come.
                    if (isSetUp.load()) throw std::runtime_error("no silence");
                    return {sample};
                  }));
  engine->setup();
  isSetUp = true;
  for (int i = 0; i < 200 && input->isRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(input->isRunning());
  EXPECT_GE(sink->count("Error from audio gap filler, stopping capture session"), 1u);
  EXPECT_EQ(aborts.load(), 1);
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(sink->count("Recorder already aborted, not reporting again."),
            sink->count("Error from audio gap filler, stopping capture session") - 1);
  EXPECT_THROW(abort->checkCleanup(), StrovelError);
  engine->cleanup();
  Globals::setHandleRecorderAbortedRecording(nullptr);
}

}  // namespace
}  // namespace strovel::compat
