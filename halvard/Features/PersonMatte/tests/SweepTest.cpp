// The person-matte sweep: lane blocks and merged ranges as tables, frame indexes, whole runs on
// a lossless video checked against ffmpeg's decode, frames a reader never delivers, the first
// failure across lanes, guides and yielding.
#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteSweep.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;
namespace pmedia = platform::media;
using Ranges = std::vector<FrameRange>;

Ranges segmentsOf(std::int64_t frames, std::int64_t length = 30) {
  Ranges segments;
  for (std::int64_t lower = 0; lower < frames; lower += length) {
    segments.push_back({lower, std::min(lower + length, frames)});
  }
  return segments;
}

TEST(PersonMatteSweepPlan, MergeContiguous) {
  struct Case {
    Ranges ranges, merged;
  };
  const std::vector<Case> cases = {
      {{{0, 30}, {30, 60}, {90, 120}}, {{0, 60}, {90, 120}}},
      {{{0, 30}, {30, 60}, {60, 65}}, {{0, 65}}},
      {{{30, 60}, {0, 30}}, {{30, 60}, {0, 30}}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonMatteSweep::mergeContiguous(c.ranges), c.merged);
}

TEST(PersonMatteSweepPlan, FrameIndexByExactTime) {
  const std::vector<pmedia::MediaTime> times = {pmedia::MediaTime(0, 30), pmedia::MediaTime(1, 30),
                                                pmedia::MediaTime(2, 30), pmedia::MediaTime(4, 30)};
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(512, 15360), times), 1);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(4, 30), times), 3);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(0, 1), times), 0);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(3, 60), times), std::nullopt);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(3, 30), times), std::nullopt);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(5, 30), times), std::nullopt);
  EXPECT_EQ(PersonMatteSweep::frameIndex(pmedia::MediaTime(0, 1), {}), std::nullopt);
}

// One model and one lossless test video (40 frames, each red plane different) for the runs.
class PersonMatteSweepRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test_support::TempDir("matte-sweep");
    model_ = new fs::path(testing::standinModel());
    video_ = new fs::path(testing::rgbVideo(folder_->path(), "moving.mp4", 40,
                                            "geq=r='mod(X+7*N,256)':g='Y/3':b='X/4'"));
    mattes_ = new std::vector<std::vector<double>>();
    for (const auto& red : testing::ffmpegRedPlanes(*video_, kMatteWidth, kMatteHeight)) {
      mattes_->push_back(testing::standinMatte(red));
    }
  }
  static void TearDownTestSuite() {
    delete mattes_;
    delete video_;
    delete model_;
    delete folder_;
  }

  std::unique_ptr<PersonMatteSweep> sweep(int lanes, SweepFrameReader::Factory reader = {}) {
    auto file = media::VideoFile::open(*video_);
    auto times = file->readFrameTimes();
    return std::make_unique<PersonMatteSweep>(file, times, PersonMatteModels::locate(*model_),
                                              MatteWindow{0, 0, 1, 1}, lanes, NetworkLoading{},
                                              std::move(reader));
  }

  // The stand-in's matte of ffmpeg's decode: within 1 after the half-precision planes.
  static void expectRed(std::int64_t frame, std::span<const std::uint8_t> matte) {
    const auto& expected = (*mattes_)[static_cast<std::size_t>(frame)];
    double worst = 0;
    for (std::size_t i = 0; i < kMatteBytes; ++i) {
      worst = std::max(worst, std::abs(matte[i] - expected[i]));
    }
    EXPECT_LE(worst, 1.0) << "frame " << frame;
  }

  static test_support::TempDir* folder_;
  static fs::path* model_;
  static fs::path* video_;
  static std::vector<std::vector<double>>* mattes_;
};
test_support::TempDir* PersonMatteSweepRun::folder_ = nullptr;
fs::path* PersonMatteSweepRun::model_ = nullptr;
fs::path* PersonMatteSweepRun::video_ = nullptr;
std::vector<std::vector<double>>* PersonMatteSweepRun::mattes_ = nullptr;

// Wraps the platform reader and drops the samples of some frame times.
class SkippingReader : public SweepFrameReader {
 public:
  SkippingReader(std::unique_ptr<SweepFrameReader> inner, std::set<std::int64_t> skipped)
      : inner_(std::move(inner)), skipped_(std::move(skipped)) {}
  std::optional<pmedia::SampleBuffer> next() override {
    for (;;) {
      auto sample = inner_->next();
      if (!sample) return sample;
      const auto time = sample->presentationTimeStamp().convertedTo(30);
      if (!skipped_.count(time.value())) return sample;
    }
  }
  std::optional<std::string> endError() const override { return inner_->endError(); }
  void cancel() override { inner_->cancel(); }

 private:
  std::unique_ptr<SweepFrameReader> inner_;
  std::set<std::int64_t> skipped_;
};

SweepFrameReader::Factory skipping(std::set<std::int64_t> frames) {
  return [frames](const media::VideoFile& video, pmedia::MediaTime start, pmedia::MediaTime end) {
    return std::make_unique<SkippingReader>(SweepFrameReader::open(video, start, end), frames);
  };
}

TEST_F(PersonMatteSweepRun, EveryFrameOnceWithItsOwnMatte) {
  ASSERT_EQ(mattes_->size(), 40u);
  for (int lanes : {1, 3}) {
    auto run = sweep(lanes);
    EXPECT_EQ(run->laneCount(), lanes);
    std::mutex lock;
    std::vector<int> seen(40, 0);
    const auto result = run->run(
        segmentsOf(40),
        [&](std::int64_t frame, std::span<const std::uint8_t> matte) {
          expectRed(frame, matte);
          std::lock_guard guard(lock);
          ++seen[static_cast<std::size_t>(frame)];
        },
        [] { return false; });
    EXPECT_EQ(result.frameCount, 40);
    EXPECT_GT(result.seconds, 0);
    EXPECT_EQ(seen, std::vector<int>(40, 1)) << lanes << " lanes";
  }
  // Lane counts below 1 give one lane; more than 16 give 16.
  EXPECT_EQ(sweep(0)->laneCount(), 1);
  EXPECT_EQ(sweep(-3)->laneCount(), 1);
  EXPECT_EQ(sweep(40)->laneCount(), PersonMatteSweep::kMaxLaneCount);
  // No segments: nothing is read.
  int reads = 0;
  auto counting =
      sweep(2, [&](const media::VideoFile& video, pmedia::MediaTime start, pmedia::MediaTime end) {
        ++reads;
        return SweepFrameReader::open(video, start, end);
      });
  EXPECT_EQ(counting
                ->run(
                    {}, [](auto, auto) {}, [] { return false; })
                .frameCount,
            0);
  EXPECT_EQ(reads, 0);
  // Every frame is decoded once: contiguous segments are read by one reader whatever the lane
  // count (lanes with a reader each would each decode from the key frame before their start),
  // and only a gap between segments opens another.
  for (const auto& [segments, readers] : std::vector<std::pair<Ranges, int>>{
           {segmentsOf(40, 10), 1}, {{{0, 5}, {10, 12}, {12, 20}}, 2}}) {
    reads = 0;
    std::atomic<int> frames{0};
    EXPECT_EQ(counting
                  ->run(
                      segments, [&](auto, auto) { ++frames; }, [] { return false; })
                  .frameCount,
              frames);
    EXPECT_EQ(reads, readers) << frames << " frames";
  }
}

TEST_F(PersonMatteSweepRun, FramesTheReaderNeverDeliversAreMissingUnlessCancelled) {
  auto run = sweep(2, skipping({3, 39}));
  std::atomic<int> matted{0};
  try {
    run->run(
        {{0, 30}, {30, 40}}, [&](auto, auto) { ++matted; }, [] { return false; });
    FAIL() << "frames 3 and 39 were never decoded";
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.errorCase(), PersonMatteError::Case::missingFrames);
    EXPECT_EQ(error.message(), "The decoder never showed frames [3, 39]");
  }
  // The same, cancelled by the end of the range: no error.
  std::atomic<int> frames{0};
  const auto result = run->run(
      {{30, 40}}, [&](auto, auto) { ++frames; }, [&] { return frames >= 9; });
  EXPECT_EQ(result.frameCount, 10);
  EXPECT_EQ(frames, 9);
}

TEST_F(PersonMatteSweepRun, OneLanesFailureStopsTheOthersAndOnlyOneErrorComesOut) {
  auto run = sweep(4);
  // The first frame's lane fails; the lanes holding the next frames wait in their calls until
  // then, so they meet the failure within a frame or two rather than racing through the others.
  std::atomic<int> others{0};
  std::atomic<bool> failed{false};
  try {
    run->run(
        segmentsOf(40, 10),
        [&](std::int64_t frame, auto) {
          if (frame == 0) {
            failed = true;
            throw std::runtime_error("frame 0 failed");
          }
          while (!failed) std::this_thread::yield();
          ++others;
        },
        [] { return false; });
    FAIL() << "no lane failed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "frame 0 failed");
  }
  EXPECT_LT(others, 20);
  // Every lane failing: one of their errors, and each lane stops at its first frame.
  std::mutex lock;
  std::set<std::string> thrown;
  try {
    run->run(
        segmentsOf(40, 10),
        [&](std::int64_t frame, auto) {
          std::lock_guard guard(lock);
          thrown.insert("frame " + std::to_string(frame));
          throw std::runtime_error("frame " + std::to_string(frame));
        },
        [] { return false; });
    FAIL() << "no lane failed";
  } catch (const std::runtime_error& error) {
    std::lock_guard guard(lock);
    EXPECT_EQ(thrown.count(error.what()), 1u) << error.what();
    EXPECT_LE(thrown.size(), 4u);
  }
}

TEST_F(PersonMatteSweepRun, SegmentsPerLaneWithGuidesAndYielding) {
  auto run = sweep(3);
  for (bool wantsGuide : {false, true}) {
    std::mutex lock;
    std::vector<std::set<std::int64_t>> frames(3);
    std::atomic<int> yields{0};
    run->runSegments(
        {{0, 5}, {10, 12}, {35, 40}}, wantsGuide,
        [&] { return yields.fetch_add(1) % 3 != 2; },  // busy twice, then free, before a frame
        [&](std::size_t segment, std::int64_t frame, std::span<const std::uint8_t> matte,
            std::optional<std::vector<std::uint8_t>> guide) {
          expectRed(frame, matte);
          EXPECT_EQ(guide.has_value(), wantsGuide);
          if (guide) {
            EXPECT_EQ(guide->size(), PersonMatteInputs::kGuideBytes);
            EXPECT_TRUE(std::equal(matte.begin(), matte.end(), guide->begin(), [](int m, int g) {
              return std::abs(m - g) <= 1;  // the guide's first plane is the red the network saw
            }));
          }
          std::lock_guard guard(lock);
          frames[segment].insert(frame);
        },
        [] { return false; });
    EXPECT_EQ(frames[0], (std::set<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(frames[1], (std::set<std::int64_t>{10, 11}));
    EXPECT_EQ(frames[2], (std::set<std::int64_t>{35, 36, 37, 38, 39}));
    EXPECT_GE(yields, 3 * 12);
  }
  EXPECT_THROW(run->runSegments(
                   {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false, [] { return false; },
                   [](auto, auto, auto, auto) {}, [] { return false; }),
               std::invalid_argument);
}

}  // namespace
}  // namespace halvard::person_matte
