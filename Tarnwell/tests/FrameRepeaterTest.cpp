#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <Tarnwell/FrameRepeater.h>
#include <Tarnwell/HostClock.h>

#include "TestLog.h"

namespace tarnwell {
namespace {

using platform::media::MediaTime;
using Item = std::shared_ptr<int>;

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 1'000'000'000); }

struct Delivery {
  int item;
  MediaTime time;
  std::optional<MediaTime> addedTime;
};

// A repeater on a manual clock whose handler records every delivery.
class FrameRepeaterTest : public ::testing::Test {
 protected:
  FrameRepeaterTest() : repeater_(1.0, log_.logger(), clock_) {
    repeater_.setHandler([this](const Item& item, MediaTime time, std::optional<MediaTime> added) {
      {
        std::lock_guard lock(mutex_);
        deliveries_.push_back({*item, time, added});
      }
      delivered_.notify_all();
    });
  }

  // Waits until `n` deliveries were made; the bound only turns a hang into a failure.
  std::vector<Delivery> waitForDeliveries(size_t n) {
    std::unique_lock lock(mutex_);
    delivered_.wait_for(lock, std::chrono::seconds(20), [&] { return deliveries_.size() >= n; });
    return deliveries_;
  }
  std::vector<Delivery> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }

  test::TestLog log_;
  std::shared_ptr<ManualHostClock> clock_ = std::make_shared<ManualHostClock>(seconds(100));
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<Delivery> deliveries_;  // guarded by mutex_
  FrameRepeater<Item> repeater_;
};

TEST_F(FrameRepeaterTest, RepeatsFollowTheHostClock) {
  repeater_.append(std::make_shared<int>(1), MediaTime(5, 1));
  auto got = deliveries();  // delivered before append returned
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].time, MediaTime(5, 1));
  EXPECT_FALSE(got[0].addedTime);

  // Late wake-ups: the repeats carry the host time that really passed.
  clock_->advance(seconds(1.25));
  waitForDeliveries(2);
  clock_->advance(seconds(1));
  waitForDeliveries(3);
  clock_->advance(seconds(1.5));
  got = waitForDeliveries(4);
  ASSERT_EQ(got.size(), 4u);
  const double added[] = {1.25, 2.25, 3.75};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k + 1].item, 1);
    ASSERT_TRUE(got[k + 1].addedTime);
    EXPECT_EQ(*got[k + 1].addedTime, seconds(added[k]));
    EXPECT_EQ(got[k + 1].time, MediaTime(5, 1) + seconds(added[k]));
  }
}

TEST_F(FrameRepeaterTest, TimesOnOrBeforeTheLastMoveOneTickOn) {
  repeater_.append(std::make_shared<int>(1), MediaTime(90, 30));
  repeater_.append(std::make_shared<int>(2), MediaTime(90, 30));
  repeater_.append(std::make_shared<int>(3), MediaTime(1, 1));
  auto got = deliveries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].time, MediaTime(91, 30));
  EXPECT_EQ(got[1].time.timescale(), 30);
  EXPECT_EQ(got[2].time, MediaTime(92, 30));
  EXPECT_EQ(log_.count("Calling handler with CMTime(seconds:3.0 timescale:30 value:90 "
                       "flags:valid), addedTime: nil"),
            1);
}

TEST_F(FrameRepeaterTest, NewItemCancelsThePendingRepeat) {
  repeater_.append(std::make_shared<int>(1), MediaTime(0, 1));
  clock_->advance(seconds(0.5));
  repeater_.append(std::make_shared<int>(2), MediaTime(1, 2));
  clock_->advance(seconds(0.75));  // 1.25 s after the first item, 0.75 s after the second
  clock_->advance(seconds(0.25));
  auto got = waitForDeliveries(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].item, 2);
  EXPECT_EQ(*got[2].addedTime, seconds(1));
}

// A repeat of an item that was moved past a later time is dropped; its repeats go on.
TEST_F(FrameRepeaterTest, RepeatNotAfterTheLastTimeIsDroppedAndRepeatsGoOn) {
  const std::string dropped =
      "Got repeated frame with time before or at lastTime, this is repeat, ignoring.";
  repeater_.append(std::make_shared<int>(1), MediaTime(100, 1));
  repeater_.append(std::make_shared<int>(2), MediaTime(50, 1));  // delivered at 100 s + 1 tick
  clock_->advance(seconds(1));
  ASSERT_TRUE(log_.waitFor(dropped, 1));
  clock_->advance(seconds(1));
  ASSERT_TRUE(log_.waitFor(dropped, 2));
  EXPECT_EQ(deliveries().size(), 2u);
}

TEST_F(FrameRepeaterTest, StopEndsRepeatsAndLetsGoOfTheItem) {
  auto item = std::make_shared<int>(1);
  std::weak_ptr<int> watch = item;
  repeater_.append(item, MediaTime(0, 1));
  item.reset();
  EXPECT_FALSE(watch.expired());  // held for the repeats
  repeater_.stop();
  EXPECT_TRUE(watch.expired());
  clock_->advance(seconds(5));
  EXPECT_THROW(
      {
        try {
          repeater_.append(std::make_shared<int>(2), MediaTime(9, 1));
        } catch (const FrameRepeaterError& e) {
          EXPECT_EQ(e.code(), FrameRepeaterError::Code::stopped);
          throw;
        }
      },
      FrameRepeaterError);
  // Guards against a stray repeat only; the test passes however the threads are scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(deliveries().size(), 1u);
}

TEST(FrameRepeaterErrorsTest, AppendWithoutHandlerOrFromTheHandlerFails) {
  test::TestLog log;
  auto clock = std::make_shared<ManualHostClock>();
  FrameRepeater<int> repeater(1.0, log.logger(), clock);
  try {
    repeater.append(1, MediaTime(0, 1));
    ADD_FAILURE() << "no error";
  } catch (const FrameRepeaterError& e) {
    EXPECT_EQ(e.code(), FrameRepeaterError::Code::handlerNotSet);
  }
  std::optional<FrameRepeaterError::Code> inner;
  repeater.setHandler([&](const int&, MediaTime, std::optional<MediaTime>) {
    try {
      repeater.append(2, MediaTime(5, 1));
    } catch (const FrameRepeaterError& e) {
      inner = e.code();
    }
  });
  repeater.append(1, MediaTime(0, 1));
  EXPECT_EQ(inner, FrameRepeaterError::Code::appendFromHandler);

  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(FrameRepeater<int>(bad, log.logger(), clock), TWError);
  }
}

}  // namespace
}  // namespace tarnwell
