// The PulseAudio output against a private daemon (the fixture named by $PLAYBACK_PULSE_STATE):
// its start failure without a server, its pulls with host time stamps, its latency, restarts,
// and the configuration changes of a moved stream and a suspended sink.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <platform/audio/HostClock.h>
#include <platform/audio/PulseAudioOutput.h>

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

std::string server() {
  std::ifstream in(std::string(std::getenv("PLAYBACK_PULSE_STATE")) + "/server");
  std::string line;
  std::getline(in, line);
  return line;
}

std::string shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Waits up to 5 s for `done`.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

struct Pulls {
  std::atomic<int64_t> frames{0};
  std::atomic<uint64_t> lastTicks{0};
  std::atomic<bool> ordered{true};
};

void pullInto(PulseAudioOutput& output, Pulls& pulls) {
  output.setRender([&pulls](float* left, float* right, int64_t frames, uint64_t ticks) {
    for (int64_t i = 0; i < frames; ++i) left[i] = right[i] = 0.25f;
    if (ticks < pulls.lastTicks.load()) pulls.ordered = false;
    pulls.lastTicks = ticks;
    pulls.frames += frames;
  });
}

TEST(PulseAudioOutput, WithoutAServerTheStartFailsWithTheServersText) {
  const std::string saved = server();
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
  PulseAudioOutput output("halvard-test");
  try {
    output.start();
    ADD_FAILURE() << "started without a server";
  } catch (const AudioOutputError& error) {
    EXPECT_NE(std::string(error.what()).find("Connection refused"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(output.isRunning());
  setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST(PulseAudioOutput, PullsStampedFramesAndFollowsAMoveAcrossARestart) {
  setenv("PULSE_SERVER", server().c_str(), 1);
  shell(
      "pactl load-module module-null-sink sink_name=outA rate=48000 >/dev/null && "
      "pactl load-module module-null-sink sink_name=outB rate=48000 >/dev/null && "
      "pactl set-default-sink outA");
  PulseAudioOutput output("halvard-test");
  Pulls pulls;
  pullInto(output, pulls);
  std::atomic<int> changes{0};
  output.setConfigurationChangeHandler([&] { ++changes; });
  output.start();
  ASSERT_TRUE(output.isRunning());
  EXPECT_GT(output.latencySeconds(), 0);
  EXPECT_LT(output.latencySeconds(), 0.5);
  ASSERT_TRUE(eventually([&] { return pulls.frames > 4800; }));
  EXPECT_TRUE(pulls.ordered);
  const double lagMs = HostClock::nowMs() - HostClock::milliseconds(pulls.lastTicks);
  EXPECT_GE(lagMs, 0);
  EXPECT_LT(lagMs, 1000);

  // Moved by the user: a change, and the restart plays where it was put.
  const std::string input = shell("pactl list short sink-inputs | cut -f1");
  shell("pactl move-sink-input " + input.substr(0, input.find('\n')) + " outB");
  ASSERT_TRUE(eventually([&] { return changes > 0; }));
  output.stop();
  EXPECT_FALSE(output.isRunning());
  output.start();
  const std::string sinkB = shell("pactl list short sinks | grep outB | cut -f1");
  EXPECT_EQ(shell("pactl list short sink-inputs | cut -f2"), sinkB);

  // The default sink changing moves it (the server does): it follows the default from then on.
  int before = changes;
  shell("pactl set-default-sink outB");
  shell("pactl set-default-sink outA");
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  output.stop();
  output.start();
  const std::string sinkA = shell("pactl list short sinks | grep outA | cut -f1");
  EXPECT_EQ(shell("pactl list short sink-inputs | cut -f2"), sinkA);
  shell("pactl set-default-sink outB");
  EXPECT_TRUE(eventually([&] { return shell("pactl list short sink-inputs | cut -f2") == sinkB; }));

  // Suspending its sink is a change too.
  before = changes;
  shell("pactl suspend-sink outB 1");
  EXPECT_TRUE(eventually([&] { return changes > before; }));
  shell("pactl suspend-sink outB 0");
  output.stop();
  EXPECT_EQ(shell("pactl list short sink-inputs"), "");
}

}  // namespace
}  // namespace platform::audio
