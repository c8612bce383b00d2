// System audio from a private PulseAudio daemon (the fixture named by $STROVEL_PULSE_STATE, a
// null sink as its default sink): a gapless host-clock timeline, a chosen player that starts
// after the capture is followed, and the stop report when the server goes away.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/audio/PulseConnection.h>
#include <platform/audio/PulseRecordStream.h>
#include <platform/audio/SystemAudioCapture.h>

extern char** environ;

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

std::string state() { return std::getenv("STROVEL_PULSE_STATE"); }

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ifstream in(state() + "/server");
    std::string server;
    std::getline(in, server);
    ASSERT_FALSE(server.empty()) << "the PulseAudio fixture did not start";
    setenv("PULSE_SERVER", server.c_str(), 1);
    ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=capturetest rate=48000 "
                          ">/dev/null && pactl set-default-sink capturetest"),
              0);
    ASSERT_EQ(
        std::system(
            ("sox -n -r 48000 -c 2 " + state() + "/tone.wav synth 60 sine 1000 vol 0.5").c_str()),
        0);
  }
};
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// What a capture delivered: frames, their energy, whether each buffer began where the previous
// one ended, and the stop report.
struct Received {
  std::mutex mutex;
  std::int64_t frames = 0, gaps = 0, buffers = 0;
  // Buffers shorter than a delivery that a later one followed (the last may be cut short), and
  // the fewest frames of one.
  std::int64_t shortFollowed = 0, latestSize = 0;
  std::int64_t fewestFollowed = std::numeric_limits<std::int64_t>::max();
  double energy = 0;
  std::optional<media::MediaTime> nextTime;
  std::exception_ptr stop;
  std::atomic<bool> stopped = false;

  void attach(SystemAudioCapture& capture) {
    capture.setBufferHandler([this](const media::SampleBuffer& b) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(b.audioSampleRate(), 48000);
      EXPECT_EQ(b.audioChannelCount(), 2);
      if (nextTime && !(b.presentationTimeStamp() == *nextTime)) ++gaps;
      nextTime = media::MediaTime(b.presentationTimeStamp().value() + b.numSamples(), 48000);
      frames += b.numSamples();
      if (buffers++ > 0) {
        fewestFollowed = std::min(fewestFollowed, latestSize);
        shortFollowed += latestSize < SystemAudioCapture::kDeliveryFrames;
      }
      latestSize = b.numSamples();
      for (std::size_t i = 0; i < b.audioSampleCount(); ++i)
        energy += b.audioData()[i] * b.audioData()[i];
    });
    capture.setStopHandler([this](std::exception_ptr e) {
      std::lock_guard lock(mutex);
      stop = e;
      stopped = true;
    });
  }
  double energyNow() {
    std::lock_guard lock(mutex);
    return energy;
  }
  std::int64_t framesNow() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A tone player that starts playing a second after it is made, under the same process id.
class Player {
 public:
  Player() {
    std::string script = "sleep 1; exec paplay --latency-msec=20 '" + state() + "/tone.wav'";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Player() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(SystemAudioCaptureTest, FollowsAChosenPlayerThatStartsLaterOnAGaplessTimeline) {
  auto queue = std::make_shared<concurrency::SerialQueue>("capture-test");
  auto monitor = SystemAudioCapture::make({}, queue);
  Received all;
  all.attach(*monitor);
  monitor->start();
  ASSERT_TRUE(waitFor([&] { return all.framesNow() > 0; }, 5s));
  Player player;  // not playing yet when the filtered captures start
  auto chosen =
      SystemAudioCapture::make({SystemAudioFilter::Kind::onlyProcesses, {player.pid()}},
                               std::make_shared<concurrency::SerialQueue>("capture-test-chosen"));
  auto others =
      SystemAudioCapture::make({SystemAudioFilter::Kind::allButProcesses, {player.pid()}},
                               std::make_shared<concurrency::SerialQueue>("capture-test-others"));
  Received only, without;
  only.attach(*chosen);
  without.attach(*others);
  chosen->start();
  others->start();
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(monitor->stop());
  EXPECT_TRUE(chosen->stop());
  EXPECT_TRUE(others->stop());
  EXPECT_FALSE(chosen->stop());  // not running any more
  queue->sync([] {});
  // A 0.5 sine on two channels gives 0.25 per frame; 2 s of it at least.
  EXPECT_GT(all.energyNow(), 0.25 * 48000 * 2);
  EXPECT_GT(only.energyNow(), 0.25 * 48000 * 2);
  EXPECT_LT(without.energyNow(), 1.0);
  for (Received* r : {&all, &only, &without}) {
    std::lock_guard lock(r->mutex);
    EXPECT_EQ(r->gaps, 0);
    EXPECT_GT(r->buffers, 10);
    // The player's short latency makes the sink render a few milliseconds at a time: the
    // capture hands on whole buffers, not each piece the server sends. (A buffer the sink stops
    // feeding goes out short after 100 ms: on a loaded machine the server now and then falls
    // that far behind, a few times in the run; handing on the pieces would make nearly all short.)
    EXPECT_LE(r->shortFollowed * 10, r->buffers)
        << r->shortFollowed << " of " << r->buffers << " short, the fewest frames "
        << r->fewestFollowed;
  }
}

// The record stream of one source (the microphone's path) behind the same short-latency player:
// whole fragments of 40 ms that follow each other, not each piece the server sends.
TEST(SystemAudioCaptureTest, ARecordStreamOfOneSourceHandsOnWholeFragments) {
  Player player;
  auto pulse = PulseConnection::connect("record-stream-test");
  std::mutex mutex;
  std::vector<PulseRecordStream::Fragment> fragments;
  auto stream =
      PulseRecordStream::open(pulse, "capturetest.monitor", [&](PulseRecordStream::Fragment&& f) {
        std::lock_guard lock(mutex);
        fragments.push_back(std::move(f));
      });
  ASSERT_TRUE(stream);
  std::this_thread::sleep_for(4s);
  stream->stop();
  std::lock_guard lock(mutex);
  // A fragment goes out short when the server falls behind for a moment (a loaded machine), so
  // nearly all, not all, are whole; none is longer.
  ASSERT_GT(fragments.size(), 25u);
  const std::size_t whole = std::size_t(stream->sampleRate() / 25 * stream->channelCount());
  std::size_t wholeOnes = 0;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    EXPECT_LE(fragments[i].samples.size(), whole) << "fragment " << i;
    if (fragments[i].samples.size() == whole) ++wholeOnes;
    if (i > 0) {
      EXPECT_LT(fragments[i - 1].captureUptime, fragments[i].captureUptime);
    }
  }
  EXPECT_GE(wholeOnes * 10, fragments.size() * 8) << wholeOnes << " of " << fragments.size();
}

// Last: it ends the fixture's daemon.
TEST(SystemAudioCaptureTest, ReportsTheServerGoingAway) {
  auto capture =
      SystemAudioCapture::make({}, std::make_shared<concurrency::SerialQueue>("capture-test-gone"));
  Received r;
  r.attach(*capture);
  capture->start();
  ASSERT_TRUE(waitFor([&] { return r.framesNow() > 0; }, 5s));
  std::ifstream in(state() + "/pulse.pid");
  pid_t daemon = 0;
  in >> daemon;
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return r.stopped.load(); }, 10s));
  std::lock_guard lock(r.mutex);
  EXPECT_THROW(std::rethrow_exception(r.stop), PulseError);
}

}  // namespace
}  // namespace platform::audio
