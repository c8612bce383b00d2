// Reads of the same pixels in flight at once: read once, each keeping its own observation, the
// waiting ones holding no text-reading worker; and the largest reads starting first.
#include <halvard/sensitive_data/Scanner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

constexpr int64_t kWidth = 640;  // the fixture's frame size
constexpr int64_t kHeight = 360;

Options fixtureOptions(int64_t ocrWorkers) {
  Options options;
  options.videoPath =
      std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/fixtures/scan/text-x264.mp4";
  options.ocrWorkers = ocrWorkers;
  return options;
}

// A reader that names what it read; the images whose first pixel is `held` wait for a permit.
class HeldReader {
 public:
  explicit HeldReader(uint8_t held) : held_(held) {}
  RegionReading operator()(const GrayImage& image, const std::optional<GrayImage>&) {
    std::unique_lock lock(lock_);
    started_.push_back(image.at(0, 0));
    changed_.notify_all();
    if (image.at(0, 0) == held_) {
      changed_.wait(lock, [&] { return permits_ > 0; });
      --permits_;
    }
    RegionReading reading;
    const std::string text = "pixels " + std::to_string(image.at(0, 0));
    reading.lines.push_back({text, text, Rectangle(0, 0, 10, 10)});
    return reading;
  }
  void waitForStarts(size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return started_.size() >= count; });
  }
  void release(int permits) {
    std::lock_guard lock(lock_);
    permits_ += permits;
    changed_.notify_all();
  }
  std::vector<uint8_t> started() {
    std::lock_guard lock(lock_);
    return started_;
  }

 private:
  const uint8_t held_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> started_;
  int permits_ = 0;
};

TEST(SharedReads, TheSamePixelsInFlightAreReadOnceAndWaitWithoutAWorker) {
  Scanner scanner(fixtureOptions(2));
  ASSERT_EQ(scanner.grid().widthPx, kWidth);
  auto reader = std::make_shared<HeldReader>(1);
  scanner.setRegionReader(
      [reader](const GrayImage& i, const std::optional<GrayImage>& f) { return (*reader)(i, f); });
  const std::vector<uint8_t> signatures(size_t(scanner.grid().tileCount()) * 16, 0);
  const std::vector<uint8_t> one(size_t(kWidth * kHeight), 1), two(one.size(), 2);
  const Rectangle band(0, 0, double(kWidth), 96);
  scanner.submitRead(one.data(), kWidth, band, 100, signatures.data());
  reader->waitForStarts(1);
  // The same pixels again while the first read is held; then other pixels, which the second
  // worker takes at once (a waiting copy of the first read would hold it).
  scanner.submitRead(one.data(), kWidth, band, 133, signatures.data());
  scanner.submitRead(two.data(), kWidth, band, 166, signatures.data());
  reader->waitForStarts(2);
  reader->release(3);
  scanner.waitUntilAllReadsAreFinished();
  // The same pixels once more after their read ended: read again.
  scanner.submitRead(one.data(), kWidth, band, 200, signatures.data());
  // At another place they are another read.
  scanner.submitRead(one.data(), kWidth, Rectangle(0, 96, double(kWidth), 96), 233,
                     signatures.data());
  scanner.waitUntilAllReadsAreFinished();
  EXPECT_EQ(reader->started(), (std::vector<uint8_t>{1, 2, 1, 1}));

  std::vector<Observation> observations = scanner.results().observations;
  std::sort(observations.begin(), observations.end(),
            [](const Observation& a, const Observation& b) { return a.timeMs < b.timeMs; });
  ASSERT_EQ(observations.size(), 5u);
  const std::vector<int64_t> times{100, 133, 166, 200, 233};
  const std::vector<std::string> texts{"pixels 1", "pixels 1", "pixels 2", "pixels 1", "pixels 1"};
  for (size_t i = 0; i < observations.size(); ++i) {
    EXPECT_EQ(observations[i].timeMs, times[i]);
    ASSERT_EQ(observations[i].lines.size(), 1u);
    EXPECT_EQ(observations[i].lines[0].text, texts[i]);
  }
  EXPECT_EQ(observations[1].region, band);
  EXPECT_EQ(observations[4].region, Rectangle(0, 96, double(kWidth), 96));
  EXPECT_EQ(scanner.results().ocrJobs, 5);
}

TEST(SharedReads, TheLargestWaitingReadStartsFirst) {
  Scanner scanner(fixtureOptions(3));
  auto reader = std::make_shared<HeldReader>(9);
  scanner.setRegionReader(
      [reader](const GrayImage& i, const std::optional<GrayImage>& f) { return (*reader)(i, f); });
  const std::vector<uint8_t> signatures(size_t(scanner.grid().tileCount()) * 16, 0);
  auto plane = [](uint8_t v) { return std::vector<uint8_t>(size_t(kWidth * kHeight), v); };
  const std::vector<uint8_t> held = plane(9), small = plane(3), whole = plane(4), mid = plane(5);
  // Every worker busy, at three places.
  for (int i = 0; i < 3; ++i) {
    scanner.submitRead(held.data(), kWidth, Rectangle(0, 96.0 * i, double(kWidth), 64), 0,
                       signatures.data());
  }
  reader->waitForStarts(3);
  scanner.submitRead(small.data(), kWidth, Rectangle(0, 0, double(kWidth), 64), 33,
                     signatures.data());
  scanner.submitRead(whole.data(), kWidth, Rectangle(0, 0, double(kWidth), double(kHeight)), 66,
                     signatures.data());
  scanner.submitRead(mid.data(), kWidth, Rectangle(0, 0, double(kWidth), 128), 99,
                     signatures.data());
  // One worker let go takes the waiting reads one after the other.
  reader->release(1);
  reader->waitForStarts(6);
  reader->release(2);
  scanner.waitUntilAllReadsAreFinished();
  EXPECT_EQ(reader->started(), (std::vector<uint8_t>{9, 9, 9, 4, 5, 3}));
}

}  // namespace
}  // namespace halvard::sensitive_data
