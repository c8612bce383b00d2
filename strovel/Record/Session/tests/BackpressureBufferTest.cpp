/*
 * Checks both backpressure buffers against a consumer with limited room: one drops what is
 * refused, the other holds it in order, also across an exception. The tests compare return values,
 * counters, the samples taken and the log records.
 */
#include <strovel/Session/NoBackpressureBuffer.h>
#include <strovel/Session/UnboundedBackpressureBuffer.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

using platform::media::MediaTime;
using platform::media::SampleBuffer;
using Result = BackpressureBufferHandlerResult;

// The times used here are whole or half seconds, exact in units of 1/48000 (0.5 is 24000), so they
// can be compared with == later.
SampleBuffer sampleAt(double seconds) {
  return SampleBuffer::audio({0.0f, 0.0f}, 1, 48000, MediaTime::fromSeconds(seconds, 48000));
}

// A consumer that takes `room` samples, then is not ready; fails on the sample at `failAt`.
struct Consumer {
  int room = 0;
  // No sample here has a negative time, so -1 means that the consumer does not fail.
  double failAt = -1;
  std::vector<double> taken = {};
  // The handler refers to this object, so a test can change room and failAt after setHandler; the
  // consumer must outlive its use by the buffer.
  BackpressureBuffer::Handler handler() {
    return [this](const SampleBuffer& s) {
      const double t = s.presentationTimeStamp().seconds();
      // Checked before room, so the failing sample throws even when there is no room, and it is
      // not added to taken.
      if (t == failAt) throw std::runtime_error("writer failed");
      if (room <= 0) return Result::notReadyForItem;
      --room;
      taken.push_back(t);
      return Result::handledItem;
    };
  }
};

TEST(NoBackpressureBufferTest, DropsWhatTheConsumerCannotTake) {
  auto sink = std::make_shared<testing::LogSink>();
  NoBackpressureBuffer buffer("display-0", testing::makeLogger(sink));
  // The default handler is never ready.
  EXPECT_EQ(buffer.append(sampleAt(0.5)), 0);
  Consumer consumer{.room = 1};
  buffer.setHandler(consumer.handler());
  EXPECT_EQ(buffer.append(sampleAt(1.0)), 0);
  EXPECT_EQ(buffer.append(sampleAt(1.5)), 0);
  EXPECT_EQ(buffer.partialFlush(), 0);
  EXPECT_EQ(buffer.count(), 0);
  EXPECT_EQ(consumer.taken, std::vector<double>{1.0});
  // 0.5 went to the default handler and 1.5 came after the single place was used by 1.0.
  EXPECT_EQ(buffer.droppedCount(), 2);
  auto records = sink->snapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].message, "Experiencing backpressure, dropping frame.");
  EXPECT_EQ(records[1].level, platform::log::LogLevel::warning);
  EXPECT_EQ(records[1].source, "NoBackpressureBuffer: display-0");
  EXPECT_EQ(records[1].metadata.at("presentationTime").description(), "1.5");
  EXPECT_EQ(records[1].metadata.at("backpressureBuffer").description(), "NoBackpressureBuffer");
}

TEST(UnboundedBackpressureBufferTest, KeepsOrderAndHandsOverLater) {
  auto sink = std::make_shared<testing::LogSink>();
  UnboundedBackpressureBuffer buffer("audio-0", testing::makeLogger(sink));
  Consumer consumer{.room = 1};
  buffer.setHandler(consumer.handler());
  EXPECT_EQ(buffer.append(sampleAt(1)), 0);
  EXPECT_EQ(buffer.append(sampleAt(2)), 1);
  EXPECT_EQ(buffer.append(sampleAt(3)), 2);
  auto buffering = sink->find("Experiencing backpressure, buffering.");
  ASSERT_TRUE(buffering);
  EXPECT_EQ(buffering->source, "UnboundedBackpressureBuffer: audio-0");
  auto last = sink->snapshot().back();
  EXPECT_EQ(last.metadata.at("itemsInBuffer").description(), "2");
  EXPECT_EQ(last.metadata.at("oldestPTSInBuffer").description(), "2");
  EXPECT_EQ(last.metadata.at("newestPTSInBuffer").description(), "3");

  consumer.room = 1;
  // One place lets sample 2 through and leaves 3 behind.
  EXPECT_EQ(buffer.partialFlush(), 1);
  EXPECT_EQ(sink->snapshot().back().message, "Experiencing backpressure during flush.");
  consumer.room = 10;
  EXPECT_EQ(buffer.partialFlush(), 0);
  EXPECT_EQ(buffer.count(), 0);
  EXPECT_EQ(consumer.taken, (std::vector<double>{1, 2, 3}));
}

TEST(UnboundedBackpressureBufferTest, AFailingHandlerNeverGetsASampleTwice) {
  auto sink = std::make_shared<testing::LogSink>();
  UnboundedBackpressureBuffer buffer("audio-0", testing::makeLogger(sink));
  Consumer consumer{.room = 0, .failAt = 3};
  buffer.setHandler(consumer.handler());
  buffer.append(sampleAt(1));
  buffer.append(sampleAt(2));
  consumer.room = 10;
  // This append first hands over the held 1 and 2, for which there is now room, and then throws on
  // 3.
  EXPECT_THROW(buffer.append(sampleAt(3)), std::runtime_error);
  // 1 and 2 were handed over before the failure; only 3 is still held.
  EXPECT_EQ(consumer.taken, (std::vector<double>{1, 2}));
  EXPECT_EQ(buffer.count(), 1);
  // With the failure cleared, the flush delivers 3, and 1 and 2 do not come again.
  consumer.failAt = -1;
  EXPECT_EQ(buffer.partialFlush(), 0);
  EXPECT_EQ(consumer.taken, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace strovel
