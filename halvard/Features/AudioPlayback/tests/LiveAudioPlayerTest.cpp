// The live player stepped pass by pass on a scripted output with stepped clocks: transports and
// their generations, the first layout of a playing transport, layout swaps, scrub snippets,
// clock reports, failures and the engine's restarts.
#include <gtest/gtest.h>

#include <atomic>

#include <halvard/audio_mixing/MixError.h>
#include <halvard/audio_playback/AudioPlayback.h>
#include <halvard/audio_playback/LiveAudioPlayer.h>
#include <halvard/audio_playback/PlayerRegistry.h>
#include <halvard/audio_playback/TimelineFrames.h>
#include <native_bridge/Connection.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/ResultEncoder.h>
#include <platform/audio/ScriptedAudioOutput.h>
#include <platform/json/Encoder.h>
#include <platform/json/Parser.h>

#include "PlaybackFixtures.h"

namespace halvard::audio_playback {
namespace {

using namespace playback_test;
using platform::audio::ScriptedAudioOutput;
using Transport = LiveAudioPlayer::Transport;

// Steps the player by hand. Time stands still except where a test or cycle moves it, and samples,
// clock reports and failures are gathered for exact comparison.
class LiveAudioPlayerTest : public ::testing::Test {
 protected:
  LiveAudioPlayerTest() {
    output = std::make_shared<ScriptedAudioOutput>();
    output->setLatencySeconds(0.025);
    LiveAudioPlayer::Environment environment;
    environment.output = output;
    environment.nowSeconds = [this] { return nowSeconds; };
    environment.hostNowMs = [this] { return hostMs; };
    environment.openUnit = stepUnits();
    // Without a producer thread the player advances when a test calls producePass, so the order of
    // passes, cycles and messages is fixed.
    environment.runsProducerThread = false;
    player = std::make_shared<LiveAudioPlayer>(
        [this](const LiveAudioPlayer::Clock& clock) { clocks.push_back(clock); },
        [this](const std::string& text) { failures.push_back(text); }, environment);
    // The layouts are built from the player's own catalog, so they can be made only once the
    // player exists.
    ramp = MixLayout({segment(Sources::get().ramp(), 0, 30000)}, *player->catalog());
    level = MixLayout({segment(Sources::get().level(), 0, 30000)}, *player->catalog());
  }

  void sendLayout(const MixLayout& layout) {
    // A fresh number per call makes this layout the newest, so it is not dropped as out of order.
    player->sendLayout(layout, LiveAudioPlayer::nextCallOrder());
  }
  // One output cycle at host time hostMs, then the clocks move on by its length.
  std::vector<float> cycle(int64_t frames) {
    // The output takes its host time in nanoseconds, hence the factor of 1e6 on milliseconds.
    auto out = output->cycle(frames, uint64_t(hostMs * 1e6));
    hostMs += frames / 48.0;
    // Both clocks move by the same length: 256 frames are about 5.33 ms on each. If they drifted
    // apart, positions worked out from one would not match reports stamped with the other.
    nowSeconds += frames / 48000.0;
    return out.left;
  }

  double nowSeconds = 1000;
  double hostMs = 5000;
  std::shared_ptr<ScriptedAudioOutput> output;
  std::shared_ptr<LiveAudioPlayer> player;
  std::vector<LiveAudioPlayer::Clock> clocks;
  std::vector<std::string> failures;
  MixLayout ramp, level;
};

TEST_F(LiveAudioPlayerTest, APlayingTransportWaitsForItsLayoutAndStartsWhereTimeHasGone) {
  player->sendTransport({true, 500, 1, 1});
  player->producePass();
  EXPECT_EQ(output->startCount(), 1);
  // The output is already running but has no layout to play, so it gives silence, and no clock is
  // reported for it.
  EXPECT_EQ(cycle(256), std::vector<float>(256, 0.0f));
  nowSeconds += 0.5;
  player->producePass();
  EXPECT_TRUE(clocks.empty());

  // The layout comes 0.5 s + one cycle after the transport.
  const double elapsed = nowSeconds - 1000;
  sendLayout(ramp);
  player->producePass();
  EXPECT_GE(player->ring().bufferedFrameCount(), LiveAudioPlayer::kPlayQueueFrames);
  // The timeline has been running since the transport was sent. With 500 ms at the start and
  // 505.33 ms gone by, the first audible frame is 48,256.
  const int64_t start = framesOfTimelineMs(500 + elapsed * 1000);
  const double cycleHostMs = hostMs;
  const auto heard = cycle(512);
  const auto expected = rendered(ramp, player->catalog(), start, 512);
  for (int i = 0; i < 512; ++i) {
    const float g = i < 256 ? float(i + 1) / 257.0f : 1.0f;
    ASSERT_EQ(heard[i], expected[i] * g) << i;
  }
  nowSeconds += 0.05;
  player->producePass();
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].generation, 1);
  // The report pairs the timeline time of the cycle's first frame with the host time at which it
  // is heard, which is the cycle's start plus the 25 ms output latency.
  EXPECT_DOUBLE_EQ(clocks[0].timeMs, start / 48.0);
  // The host time passed through whole nanoseconds in cycle, so it is compared with a small
  // tolerance.
  EXPECT_NEAR(clocks[0].hostTimeMs, cycleHostMs + 25, 1e-5);
  EXPECT_EQ(clocks[0].rate, 1);
}

TEST_F(LiveAudioPlayerTest, OlderGenerationsAreIgnoredAndAStopFadesOutAndEndsTheClock) {
  sendLayout(ramp);
  player->sendTransport({true, 0, 1, 5});
  player->producePass();
  // Had this been obeyed, playback would have stopped and the generation 5 clock expected below
  // would not arrive.
  player->sendTransport({false, 0, 1, 4});  // stale
  player->sendScrub(3000, hostMs);          // ignored while playing
  player->producePass();
  cycle(1024);
  nowSeconds += 0.05;
  player->producePass();
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].generation, 5);
  EXPECT_DOUBLE_EQ(clocks[0].timeMs, 0);

  // The same generation is accepted again; a transport is stale when its number is lower than the
  // current one.
  player->sendTransport({false, 2000, 1, 5});
  player->producePass();
  const auto heard = cycle(1024);
  // The first 256 frames may still hold the fading tail that the stop leaves in the ring, so the
  // check for silence starts after them.
  for (int i = 256; i < 1024; ++i) ASSERT_EQ(heard[i], 0.0f) << i;
  for (int pass = 0; pass < 5; ++pass) {
    cycle(512);
    nowSeconds += 0.05;
    player->producePass();
  }
  // The one report dates from before the stop. The five further cycles and passes add none.
  EXPECT_EQ(clocks.size(), 1u);
  EXPECT_EQ(player->ring().bufferedFrameCount(), 0);
}

TEST_F(LiveAudioPlayerTest, ALayoutChangeAtRate1Keeps1920FramesAndCrossfades256) {
  sendLayout(ramp);
  player->sendTransport({true, 0, 1, 1});
  player->producePass();
  cycle(1000);
  sendLayout(level);
  player->producePass();
  const auto heard = cycle(4000);
  // 1,000 frames have been heard and 1,920 more are kept, so the cut falls at frame 2,920. The old
  // layout is needed for 256 frames beyond it, 2,176 in all, and the new one from the cut on.
  const auto before = rendered(ramp, player->catalog(), 1000, 2176);
  const auto after = rendered(level, player->catalog(), 2920, 2080);
  for (int i = 0; i < 1920; ++i) ASSERT_EQ(heard[i], before[i]) << i;
  for (int i = 0; i < 256; ++i) {
    // The weights sit at the middle of each step, from 0.5/256 to 255.5/256, and the two layouts'
    // weights add up to 1, so a signal common to both would keep its level.
    const float w = float((i + 0.5) / 256);
    ASSERT_EQ(heard[1920 + i], after[i] * w + before[1920 + i] * (1 - w)) << i;
  }
  for (int i = 2176; i < 4000; ++i) ASSERT_EQ(heard[i], after[i - 1920]) << i;
  // The timeline went on without a jump.
  nowSeconds += 0.05;
  player->producePass();
  ASSERT_EQ(clocks.size(), 2u);
  EXPECT_DOUBLE_EQ(clocks.front().timeMs, 0);
  // The second cycle began after 1,000 frames, and the swap in between has not shifted that.
  EXPECT_DOUBLE_EQ(clocks.back().timeMs, 1000 / 48.0);
}

TEST_F(LiveAudioPlayerTest, ALayoutChangeAtRate2RestartsAtTheTimelineFrameOfTheCut) {
  sendLayout(ramp);
  player->sendTransport({true, 0, 2, 1});
  player->producePass();
  cycle(1000);
  sendLayout(level);
  player->producePass();
  // The flush keeps 256 of the 1,920 frames; the new audio maps from the cut on.
  cycle(256);
  nowSeconds += 0.05;
  player->producePass();
  // The cycle before this one used up the fading tail, so this one begins on the first frame of
  // the new layout.
  cycle(64);
  nowSeconds += 0.05;
  player->producePass();
  ASSERT_FALSE(clocks.empty());
  // The cut is at output frame 2,920. At rate 2 that is timeline frame 5,840, or about 121.67 ms.
  EXPECT_DOUBLE_EQ(clocks.back().timeMs, (1000 + 1920) * 2 / 48.0);
}

TEST_F(LiveAudioPlayerTest, RatesBeyondWhatTheStretchersPlayAreLimitedAndReportedSo) {
  sendLayout(ramp);
  struct Case {
    double rate;
    double reported;
  };
  int64_t generation = 0;
  // The limits are 32 and 1/32, applied to the size of the rate while its sign is kept. The order
  // of the cases matters: the first has no earlier audio to fade, the other two do.
  for (const Case c : {Case{100, 32}, Case{-1e300, -32}, Case{0.001, 1.0 / 32}}) {
    player->sendTransport({true, 20000, c.rate, ++generation});
    player->producePass();
    cycle(512);
    nowSeconds += 0.05;
    player->producePass();
    ASSERT_FALSE(clocks.empty()) << c.rate;
    EXPECT_EQ(clocks.back().generation, generation);
    // The clock has to carry the limited rate, since that is the speed at which the audio really
    // moves.
    EXPECT_EQ(clocks.back().rate, c.reported) << c.rate;
    // The first cycle starts inside the old audio's 256 fading frames, which lie before 20 s on
    // the new transport's own mapping.
    EXPECT_DOUBLE_EQ(clocks.back().timeMs, 20000 - (generation == 1 ? 0 : 256 * c.reported / 48))
        << c.rate;
  }
}

TEST_F(LiveAudioPlayerTest, ALayoutNumberedBeforeOneAlreadyQueuedIsDropped) {
  // The numbers are drawn in one order and used in the other, as happens when two calls overtake
  // each other.
  const uint64_t older = LiveAudioPlayer::nextCallOrder();
  const uint64_t newer = LiveAudioPlayer::nextCallOrder();
  EXPECT_TRUE(player->sendLayout(level, newer));
  EXPECT_FALSE(player->sendLayout(ramp, older));
  EXPECT_TRUE(player->isNewestLayout(newer));
  player->sendTransport({true, 0, 1, 1});
  player->producePass();
  const auto heard = cycle(1024);
  // Frame 1,000 is well past the 256-frame fade-in, so the sample can be compared without a gain.
  EXPECT_EQ(heard[1000], rendered(level, player->catalog(), 1000, 1)[0]);
}

// The bridge reads calls one after another but runs them side by side: a volume or a segment
// list that arrived first but runs last must not undo the newer one.
TEST_F(LiveAudioPlayerTest, GroupCallsThatRunOutOfTheirArrivalOrderKeepTheNewest) {
  // The group's functions find players by name in this shared registry. The entry is removed at
  // the end so that it does not outlast the test.
  PlayerRegistry::shared().set("ordered", player);
  const auto registry = std::make_shared<const native_bridge::GroupRegistry>(
      std::vector<const native_bridge::GroupDescriptor*>{&AudioPlayback::exposedGroup()});
  // The calls need an encoder for their results, and the encoder needs a connection. What it sends
  // is discarded.
  const auto connection = native_bridge::Connection::make(registry, [](std::string&&) {});
  const native_bridge::ResultEncoder out(*connection);
  // Decodes the arguments and gives back a function that carries out the call. A call's place in
  // the order is settled here, not when that function runs, which lets the test run two calls in
  // reverse.
  const auto prepare = [](const std::string& name, const std::string& arguments) {
    for (const auto& method : AudioPlayback::exposedGroup().methods) {
      if (method.name != name) continue;
      const platform::json::Value value = platform::json::parse(arguments);
      native_bridge::ArgumentsContainer args(platform::json::Decoder(value).unkeyedContainer());
      return method.prepare(args).run();
    }
    throw std::runtime_error("no method " + name);
  };

  const auto quieter = prepare("setAudioPlayerVolume", R"(["ordered", 0.2])");
  const auto louder = prepare("setAudioPlayerVolume", R"(["ordered", 0.8])");
  louder(out);
  quieter(out);
  // The call prepared first ran last, and its 0.2 was discarded. The next call is newer than both,
  // so its 0.5 takes effect.
  EXPECT_FLOAT_EQ(output->volume(), 0.8f);
  prepare("setAudioPlayerVolume", R"(["ordered", 0.5])")(out);
  EXPECT_FLOAT_EQ(output->volume(), 0.5f);
  prepare("setAudioPlayerVolume", R"(["ordered", 1])")(out);

  const auto segments = [](const std::string& path) {
    return R"(["ordered", )" +
           platform::json::toJSON(std::vector<audio_mixing::AudioMixSegment>{segment(path)}) + "]";
  };
  const auto first = prepare("setAudioPlayerSegments", segments(Sources::get().level()));
  const auto second = prepare("setAudioPlayerSegments", segments(Sources::get().ramp()));
  second(out);
  first(out);
  player->sendTransport({true, 0, 1, 1});
  player->producePass();
  const auto heard = cycle(1024);
  const MixLayout newest({segment(Sources::get().ramp())}, *player->catalog());
  const MixLayout older({segment(Sources::get().level())}, *player->catalog());
  // Without this difference the next check would pass whichever layout was playing.
  ASSERT_NE(rendered(newest, player->catalog(), 1000, 1)[0],
            rendered(older, player->catalog(), 1000, 1)[0]);
  EXPECT_EQ(heard[1000], rendered(newest, player->catalog(), 1000, 1)[0]);
  PlayerRegistry::shared().remove("ordered", player.get());
}

TEST_F(LiveAudioPlayerTest, EachDistinctFailureIsReportedOnce) {
  output->failStarts(1, "Connection refused");
  // A source that is gone by the time the renderer opens it.
  const MixLayout broken({segment("/nonexistent/gone.wav")},
                         std::map<std::string, double>{{"/nonexistent/gone.wav", 4.0}});
  player->sendLayout(broken, LiveAudioPlayer::nextCallOrder());
  player->sendTransport({true, 0, 1, 1});
  for (int pass = 0; pass < 4; ++pass) {
    player->producePass();
    nowSeconds += 0.05;
  }
  // Four passes give two reports: one for the output and one for the source, with no repeats.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], "The audio output would not start: Connection refused");
  // Finding the text at position 0 makes this a prefix test, so the reason after the path may
  // differ.
  EXPECT_EQ(failures[1].rfind("Cannot read the audio of /nonexistent/gone.wav", 0), 0u)
      << failures[1];
  // One start was set to fail, yet the output is still stopped after four passes: a failed start
  // is not retried on the next pass.
  EXPECT_FALSE(output->isRunning());
  // A configuration change while playing tries again, and measures the latency anew.
  output->setLatencySeconds(0.1);
  output->changeConfiguration();
  player->producePass();
  EXPECT_TRUE(output->isRunning());
  EXPECT_EQ(player->outputLatencySeconds(), 0.1);
  EXPECT_EQ(failures.size(), 2u);
}

TEST_F(LiveAudioPlayerTest, AConfigurationChangeRestartsOnlyAnEngineInUse) {
  output->changeConfiguration();
  player->producePass();
  // Nothing has been asked to play yet, so the change must not start the output.
  EXPECT_EQ(output->startCount(), 0);
  sendLayout(ramp);
  player->sendTransport({true, 0, 1, 1});
  player->producePass();
  output->changeConfiguration();
  player->producePass();
  // The first start came from the transport. The change then stopped the running output and
  // started it again.
  EXPECT_EQ(output->startCount(), 2);
  EXPECT_EQ(output->stopCount(), 1);
}

TEST_F(LiveAudioPlayerTest, AScrubAfterARestPlaysASnippetAndTheIdleEngineStops) {
  sendLayout(ramp);
  player->sendTransport({false, 0, 1, 1});
  player->producePass();
  // A stopped transport needs no output; the scrub below is what starts it.
  EXPECT_FALSE(output->isRunning());
  player->sendScrub(1000, hostMs);
  player->producePass();
  EXPECT_TRUE(output->isRunning());
  // A scrub has to be heard soon, so little is queued ahead. The bound fits a fill that adds 256
  // frames while fewer than 1,440 are waiting.
  EXPECT_LE(player->ring().bufferedFrameCount(), 1439 + 256);
  int64_t sounding = 0, frames = 0;
  for (int pass = 0; pass < 40; ++pass) {
    const auto heard = cycle(256);
    for (int i = 0; i < 256; ++i) {
      if (heard[i] != 0) sounding = frames + i + 1;
    }
    frames += 256;
    player->producePass();
  }
  // 19 renders of 256 frames, the first fading in twice (the ring's and the voice's).
  EXPECT_EQ(sounding, 19 * 256 - 1);
  EXPECT_TRUE(clocks.empty());  // no clock while stopped
  const int64_t written = player->ring().writePosition();
  player->producePass();
  EXPECT_EQ(player->ring().writePosition(), written);  // a resting playhead renders nothing
  // After 31 s without use the output is stopped, and the next scrub has to bring it back.
  nowSeconds += 31;
  player->producePass();
  EXPECT_FALSE(output->isRunning());
  player->sendScrub(1500, hostMs);
  player->producePass();
  EXPECT_TRUE(output->isRunning());
}

TEST_F(LiveAudioPlayerTest, StopEndsTheProducerAndItsOutput) {
  sendLayout(ramp);
  player->sendTransport({true, 0, 1, 1});
  player->producePass();
  player->stop();
  // A second stop must do no harm.
  player->stop();
  // The false result tells the caller that there are no more passes to run.
  EXPECT_FALSE(player->producePass());
  EXPECT_FALSE(output->isRunning());
}

TEST(LiveAudioPlayerThread, RunsItsOwnProducerUntilDestroyed) {
  auto output = std::make_shared<ScriptedAudioOutput>();
  LiveAudioPlayer::Environment environment;
  environment.output = output;
  environment.openUnit = stepUnits();
  // The counter is atomic because the callback may run on the player's own thread.
  std::atomic<int> clocks{0};
  {
    LiveAudioPlayer player([&](const LiveAudioPlayer::Clock&) { ++clocks; },
                           [](const std::string&) {}, environment);
    player.sendLayout(MixLayout({segment(Sources::get().level(), 0)}, *player.catalog()),
                      LiveAudioPlayer::nextCallOrder());
    player.sendTransport({true, 0, 1, 1});
    player.setVolume(1.7);
    // Volumes are limited to the range 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0.
    EXPECT_EQ(output->volume(), 1.0f);
    player.setVolume(-0.2);
    EXPECT_EQ(output->volume(), 0.0f);
  }
  // The player is gone by now. The test's own reference keeps the output alive, so its state can
  // still be read.
  EXPECT_FALSE(output->isRunning());
}

}  // namespace
}  // namespace halvard::audio_playback
