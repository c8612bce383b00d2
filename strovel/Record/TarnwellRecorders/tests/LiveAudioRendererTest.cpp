// Live playback on the fixture's PulseAudio daemon: a tone enqueued in real time is heard on the
// null sink's monitor; a burst the output cannot take is dropped with its warning, and playback
// starts again with the next sample that fits.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <strovel/DeviceRecorders/LiveAudioRenderer.h>

#include "SessionTestSupport.h"

extern char** environ;

namespace strovel {
namespace {

using namespace std::chrono_literals;
using platform::media::MediaTime;
using platform::media::SampleBuffer;

constexpr int kRate = 48000;
constexpr int kFrames = kRate / 50;  // 20 ms

SampleBuffer tone(int index) {
  std::vector<float> samples(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    const double t = double(index * kFrames + f) / kRate;
    samples[f] = float(0.3 * std::sin(2 * M_PI * 440 * t));
  }
  return SampleBuffer::audio(std::move(samples), 1, kRate, MediaTime(index * kFrames, kRate));
}

using testing::shell;

// A null sink made the server's default output for one test.
class DefaultSink {
 public:
  explicit DefaultSink(const std::string& name)
      : index_(
            std::stoi(shell("pactl load-module module-null-sink rate=48000 sink_name=" + name))) {
    shell("pactl set-default-sink " + name);
  }
  ~DefaultSink() { testing::run("pactl unload-module " + std::to_string(index_)); }

 private:
  int index_;
};

TEST(LiveAudioRendererTest, EnqueuedToneIsHeardOnTheDefaultSink) {
  testing::TempDir dir;
  DefaultSink sink("mic_play_sink");
  const auto raw = dir.path() / "heard.raw";
  const std::string parec =
      "parec --latency-msec=20 --device=mic_play_sink.monitor --rate=48000 "
      "--channels=1 --format=float32le " +
      raw.string();
  pid_t recorder = -1;
  const char* argv[] = {"/bin/sh", "-c", parec.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&recorder, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  std::this_thread::sleep_for(500ms);

  auto logs = std::make_shared<testing::LogSink>();
  auto renderer = LiveAudioRenderer::make("device-audio", testing::makeLogger(logs));
  // 4 s paced as a capture engine delivers it (the monitor starts delivering late).
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_until(start + i * 20ms);
    renderer->enqueue(tone(i));
  }
  std::this_thread::sleep_for(300ms);
  renderer->stop();
  EXPECT_EQ(renderer->rate(), 0);
  kill(recorder, SIGTERM);
  waitpid(recorder, nullptr, 0);

  // The null sink takes its input in bursts, so a paced stream may still meet a full output
  // now and then; every such drop is logged.
  EXPECT_GE(logs->count("Set render synchronizer rate to 1."), 1u);
  EXPECT_LE(logs->count("Set render synchronizer rate to 1."),
            logs->count("Audio renderer not ready for more data, dropping sample buffer.") + 1);
  EXPECT_EQ(logs->count("Stopped audio renderer."), 1u);
  // The sound heard, from its first non-silent moment on.
  const std::string stat = shell("sox -t raw -r 48000 -c 1 -e floating-point -b 32 " +
                                 raw.string() + " -n silence 1 0.01 1% stat");
  const auto at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_NEAR(std::stod(stat.substr(at + 18)), 440, 25) << stat;
  const auto rms = stat.find("RMS     amplitude:");
  ASSERT_NE(rms, std::string::npos) << stat;
  EXPECT_GT(std::stod(stat.substr(rms + 18)), 0.1) << stat;
}

TEST(LiveAudioRendererTest, BurstIsDroppedAndPlaybackRestarts) {
  DefaultSink sink("mic_burst_sink");
  auto logs = std::make_shared<testing::LogSink>();
  auto renderer = LiveAudioRenderer::make("device-audio", testing::makeLogger(logs));
  // 3 s at once: far more than the output holds.
  constexpr int kBuffers = 150;
  const std::string dropLine = "Audio renderer not ready for more data, dropping sample buffer.";
  for (int i = 0; i < kBuffers - 1; ++i) renderer->enqueue(tone(i));
  // The last of the burst is dropped and playback stopped, unless (on a slow machine) the server
  // made room while the burst went on.
  const auto dropsBefore = logs->count(dropLine);
  renderer->enqueue(tone(kBuffers - 1));
  EXPECT_EQ(renderer->rate(), logs->count(dropLine) > dropsBefore ? 0 : 1);
  // Once the flush has reached the server, the next buffer fits again. How soon that is depends
  // on the server's load, so buffers are offered until one fits (each refusal is a logged drop).
  int offered = 0;
  do {
    std::this_thread::sleep_for(50ms);
    renderer->enqueue(tone(kBuffers + offered));
  } while (renderer->rate() != 1 && ++offered < 200);
  EXPECT_EQ(renderer->rate(), 1);
  const auto drops = logs->count(dropLine);
  const auto starts = logs->count("Set render synchronizer rate to 1.");
  EXPECT_GE(drops, 1u);
  EXPECT_LT(drops, std::size_t(kBuffers + offered));
  // Each run of drops stops playback; the next buffer that fits starts it again.
  EXPECT_GE(starts, 2u);
  EXPECT_LE(starts, drops + 1);
  EXPECT_EQ(logs->count("Set render synchronizer rate to 1."), starts);
  renderer->stop();
  EXPECT_EQ(renderer->rate(), 0);
}

}  // namespace
}  // namespace strovel
