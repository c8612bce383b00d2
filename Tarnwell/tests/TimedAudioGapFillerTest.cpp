#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Tarnwell/FrameRepeaterError.h>
#include <Tarnwell/HostClock.h>
#include <Tarnwell/TimedAudioGapFiller.h>

#include "TestLog.h"

namespace tarnwell {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Silence is cut to whole frames through a double product; at a power-of-two rate every frame
// time is exact in binary, so the stream can be checked frame for frame.
constexpr int kRate = 32768;
constexpr int64_t kChunk = 256;

MediaTime frames(int64_t n) { return MediaTime(n, kRate); }

// The source's frame n has the value n + 1 (never zero), so real audio is told from silence.
SampleBuffer sourceChunk(int64_t firstFrame, int64_t count = kChunk) {
  std::vector<float> samples(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) samples[i] = static_cast<float>(firstFrame + i + 1);
  return SampleBuffer::audio(std::move(samples), 1, kRate, frames(firstFrame));
}

class TimedAudioGapFillerTest : public ::testing::Test {
 protected:
  // Without the stream's first seconds of waiting (one test has them): a stall is filled from
  // the first buffer on.
  TimedAudioGapFillerTest() : filler_(1.0, log_.logger(), clock_, 0.0) {
    filler_.setHandler([this](const SampleBuffer& b) {
      {
        std::lock_guard lock(mutex_);
        out_.push_back(b);
      }
      handled_.notify_all();
    });
  }

  std::vector<SampleBuffer> waitForBuffers(size_t n) {
    std::unique_lock lock(mutex_);
    handled_.wait_for(lock, std::chrono::seconds(20), [&] { return out_.size() >= n; });
    return out_;
  }
  std::vector<SampleBuffer> output() {
    std::lock_guard lock(mutex_);
    return out_;
  }

  // Appends the source's chunks [from, to) with the host clock keeping pace.
  void play(int64_t fromChunk, int64_t toChunk) {
    for (int64_t k = fromChunk; k < toChunk; ++k) {
      filler_.append(sourceChunk(k * kChunk));
      clock_->advance(frames(kChunk));
    }
  }

  // Waits until the repeater has delivered `n` repeats (handed on or not).
  bool waitForRepeats(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int repeats = 0;
      for (const auto& m : log_.messages()) {
        repeats += m.message.rfind("Calling handler with", 0) == 0 &&
                   m.message.find("addedTime: nil") == std::string::npos;
      }
      if (repeats >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  test::TestLog log_;
  std::shared_ptr<ManualHostClock> clock_ = std::make_shared<ManualHostClock>(frames(0));
  std::mutex mutex_;
  std::condition_variable handled_;
  std::vector<SampleBuffer> out_;  // guarded by mutex_
  TimedAudioGapFiller filler_;
};

// A source that stalls for 3.5 s: the stream stays continuous, silence where it stalled.
TEST_F(TimedAudioGapFillerTest, StallBecomesSilenceSampleForSample) {
  play(0, 10);  // frames [0, 2560); the last chunk starts at 2304 and the clock is at 2560
  ASSERT_EQ(output().size(), 10u);
  // Three repeats, one per second since the last append, each silence up to the repeat's time
  // and one frame at it. The clock went on 256 frames after the last append.
  clock_->advance(frames(kRate - kChunk));
  waitForBuffers(12);
  clock_->advance(frames(kRate));
  waitForBuffers(14);
  clock_->advance(frames(kRate));
  waitForBuffers(16);
  clock_->advance(frames(kRate / 2));
  const int64_t resumeAt = 2560 + kRate * 7 / 2;
  filler_.append(sourceChunk(resumeAt));
  auto out = output();
  ASSERT_EQ(out.size(), 18u);

  // One buffer after another with no hole or overlap, in the source's format.
  std::vector<float> stream;
  MediaTime end = frames(0);
  for (const SampleBuffer& b : out) {
    ASSERT_EQ(b.presentationTimeStamp(), end);
    ASSERT_EQ(b.audioSampleRate(), kRate);
    ASSERT_EQ(b.audioChannelCount(), 1);
    end = b.presentationTimeStamp() + b.duration();
    stream.insert(stream.end(), b.audioData(), b.audioData() + b.audioSampleCount());
  }
  EXPECT_EQ(out[10].numSamples(), kRate - kChunk);  // up to the first repeat
  EXPECT_EQ(out[11].numSamples(), 1);
  EXPECT_EQ(out[12].numSamples(), kRate - 1);
  EXPECT_EQ(out[16].numSamples(), kRate / 2 + kChunk - 1);  // up to the resumed chunk
  ASSERT_EQ(stream.size(), static_cast<size_t>(resumeAt + kChunk));
  for (int64_t n = 0; n < resumeAt + kChunk; ++n) {
    bool real = n < 2560 || n >= resumeAt;
    ASSERT_EQ(stream[n], real ? static_cast<float>(n + 1) : 0.0f) << "frame " << n;
  }
}

TEST_F(TimedAudioGapFillerTest, ShortGapIsFilledWithoutTheTimer) {
  filler_.append(sourceChunk(0));
  filler_.append(sourceChunk(kChunk));
  filler_.append(sourceChunk(3 * kChunk));
  auto out = output();  // handed on before append returned
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].presentationTimeStamp(), frames(2 * kChunk));
  EXPECT_EQ(out[2].numSamples(), kChunk);
  EXPECT_EQ(out[2].audioData()[0], 0.0f);
  EXPECT_EQ(out[3].audioData()[0], static_cast<float>(3 * kChunk + 1));
}

// Audio that arrives after silence was already sent for its time keeps only the uncovered part.
TEST_F(TimedAudioGapFillerTest, LateBufferIsTrimmedToWhatTheSilenceDidNotCover) {
  play(0, 1);                               // [0, 256); clock at 256
  clock_->advance(frames(kRate - kChunk));  // repeat at 1 s: silence up to 1 s + 1 frame
  waitForBuffers(3);
  // The late chunk starts 100 frames before the silence's end.
  const int64_t lateStart = kRate + 1 - 100;
  filler_.append(sourceChunk(lateStart));
  filler_.append(sourceChunk(lateStart + kChunk));
  auto out = output();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3].presentationTimeStamp(), frames(kRate + 1));
  ASSERT_EQ(out[3].numSamples(), kChunk - 100);
  EXPECT_EQ(out[3].audioData()[0], static_cast<float>(kRate + 2));
  EXPECT_EQ(out[4].presentationTimeStamp(), frames(lateStart + kChunk));
  EXPECT_EQ(out[4].numSamples(), kChunk);
  EXPECT_EQ(log_.count("Gap filling failed, emitting sample as is."), 0);
}

// A source with two seconds of latency hands on two seconds of audio at once every two
// seconds: the time between its deliveries is no stall, and its audio is never replaced by
// silence. When it does stall, the silence comes that latency late.
TEST_F(TimedAudioGapFillerTest, AudioOfALateSourceIsNotTakenForAStall) {
  constexpr int64_t kBurst = 2 * kRate / kChunk;  // chunks in two seconds
  auto burst = [&](int64_t index) {
    for (int64_t k = index * kBurst; k < (index + 1) * kBurst; ++k) {
      filler_.append(sourceChunk(k * kChunk));
    }
  };
  clock_->advance(frames(2 * kRate));
  burst(0);  // [0 s, 2 s) at 2 s
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(1));
  EXPECT_EQ(output().size(), static_cast<size_t>(kBurst));
  clock_->advance(frames(kRate));
  burst(1);  // [2 s, 4 s) at 4 s
  auto out = waitForBuffers(2 * kBurst);
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * kBurst));
  for (int64_t k = 0; k < 2 * kBurst; ++k) {
    ASSERT_EQ(out[k].presentationTimeStamp(), frames(k * kChunk)) << k;
    ASSERT_EQ(out[k].numSamples(), kChunk) << k;
  }
  EXPECT_EQ(log_.count("Gap filling failed, emitting sample as is."), 0);

  // A stall after 4 s: at 7 s the silence reaches 5 s, two seconds before the host time.
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(2));
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(3));
  EXPECT_EQ(output().size(), static_cast<size_t>(2 * kBurst));
  clock_->advance(frames(kRate));
  out = waitForBuffers(2 * kBurst + 2);
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * kBurst + 2));
  EXPECT_EQ(out[2 * kBurst].presentationTimeStamp(), frames(2 * kBurst * kChunk));
  const SampleBuffer& silence = out[2 * kBurst];
  EXPECT_EQ(silence.presentationTimeStamp() + silence.duration(), frames(5 * kRate));
  EXPECT_EQ(silence.audioData()[0], 0.0f);
}

// A source that renders a second ahead of its clock hands on audio dated after the host time:
// a repeat fills nothing while the host time has not reached the stream's end, and the next
// second of audio goes on whole; once the host time passes that end, a stall is silence from
// the end up to the host time.
TEST_F(TimedAudioGapFillerTest, AStreamDatedAheadOfTheHostTimeIsNoStall) {
  const int64_t chunks = kRate / kChunk;  // one second
  for (int64_t k = 0; k < chunks; ++k) filler_.append(sourceChunk(k * kChunk));
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(1));
  for (int64_t k = chunks; k < 2 * chunks; ++k) filler_.append(sourceChunk(k * kChunk));
  auto out = output();
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * chunks));
  for (int64_t k = 0; k < 2 * chunks; ++k) {
    ASSERT_EQ(out[k].presentationTimeStamp(), frames(k * kChunk)) << k;
    ASSERT_EQ(out[k].numSamples(), kChunk) << k;
  }
  clock_->advance(frames(2 * kRate));  // host time 3 s, the stream ends at 2 s
  out = waitForBuffers(2 * chunks + 2);
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * chunks + 2));
  const SampleBuffer& silence = out[2 * chunks];
  EXPECT_EQ(silence.presentationTimeStamp(), frames(2 * kRate));
  EXPECT_EQ(silence.presentationTimeStamp() + silence.duration(), frames(3 * kRate));
  EXPECT_EQ(silence.audioData()[0], 0.0f);
  EXPECT_EQ(log_.count("Overlapping audio already covered whole, dropping sample buffer."), 0);
}

// A source whose first buffer comes on time and whose next ones come two seconds late (a
// high-latency source's first burst is short): in the stream's first three seconds the repeats
// hand on nothing and its audio goes on whole; after them a stall gets its silence.
TEST_F(TimedAudioGapFillerTest, AStreamsFirstSecondsWaitForALateSource) {
  std::mutex mutex;
  std::vector<SampleBuffer> out;  // guarded by mutex
  TimedAudioGapFiller filler(1.0, log_.logger(), clock_);
  filler.setHandler([&](const SampleBuffer& b) {
    std::lock_guard lock(mutex);
    out.push_back(b);
  });
  filler.append(sourceChunk(0));
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(1));
  clock_->advance(frames(kRate));
  ASSERT_TRUE(waitForRepeats(2));
  const int64_t chunks = kRate / kChunk;  // the first second
  for (int64_t k = 1; k < chunks; ++k) filler.append(sourceChunk(k * kChunk));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(out.size(), static_cast<size_t>(chunks));
    for (int64_t k = 0; k < chunks; ++k) {
      ASSERT_EQ(out[k].presentationTimeStamp(), frames(k * kChunk)) << k;
      ASSERT_EQ(out[k].numSamples(), kChunk) << k;
      ASSERT_EQ(out[k].audioData()[0], static_cast<float>(k * kChunk + 1)) << k;
    }
  }
  clock_->advance(frames(2 * kRate));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto count = [&] {
    std::lock_guard lock(mutex);
    return out.size();
  };
  while (count() <= static_cast<size_t>(chunks) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  filler.stop();
  std::lock_guard lock(mutex);
  ASSERT_GT(out.size(), static_cast<size_t>(chunks));
  EXPECT_EQ(out[chunks].presentationTimeStamp(), frames(chunks * kChunk));
  EXPECT_EQ(out[chunks].audioData()[0], 0.0f);
  EXPECT_EQ(log_.count("Overlapping audio already covered whole, dropping sample buffer."), 0);
}

TEST_F(TimedAudioGapFillerTest, WithoutHandlerDeliveriesAreDropped) {
  filler_.setHandler(nullptr);
  filler_.append(sourceChunk(0));
  filler_.append(sourceChunk(kChunk));
  EXPECT_EQ(log_.count("Handler missing, dropping sample."), 2);
  clock_->advance(frames(kRate + kChunk));
  EXPECT_TRUE(log_.waitFor("Handler missing, dropping sample.", 3));
  EXPECT_TRUE(output().empty());
}

TEST_F(TimedAudioGapFillerTest, RepeatOfBufferWithoutAudioFormatHandsOnNothing) {
  filler_.append(SampleBuffer::image(nullptr, frames(0), frames(kChunk)));
  clock_->advance(frames(kRate));
  EXPECT_TRUE(log_.waitFor(
      "Sample buffer is missing format description, unable to fill detected audio gap."));
  EXPECT_EQ(output().size(), 1u);
}

TEST_F(TimedAudioGapFillerTest, StopEndsTheTimedSilence) {
  play(0, 2);
  filler_.stop();
  clock_->advance(frames(5 * kRate));
  EXPECT_THROW(filler_.append(sourceChunk(2 * kChunk)), FrameRepeaterError);
  // Guards against stray silence only; passes however the threads are scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(output().size(), 2u);
}

}  // namespace
}  // namespace tarnwell
