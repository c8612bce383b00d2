// The hybrid plan, the hardware share, the sizes and the chunk decisions, and the rate meter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hybrid/hybrid_encoder.h"
#include "hybrid/plan.h"

namespace video_encoder::hybrid {
namespace {

using S = EncoderSide;

// One letter per chunk: H hardware, S software.
std::string chunk_letters(const plan::HybridPlan& p, uint64_t chunk) {
  std::string out;
  for (size_t f = 0; f < p.sides.size(); f += chunk) out += p.sides[f] == S::kHardware ? 'H' : 'S';
  return out;
}

TEST(HybridPlan, SharesByFrameSize) {
  struct Row {
    uint64_t w, h;
    double share;
  };
  for (const Row& r : {Row{640, 360, 0.75}, Row{1920, 1080, 0.75}, Row{2880, 1620, 0.6458},
                       Row{3840, 2160, 0.5}, Row{7680, 4320, 0.5}}) {
    EXPECT_NEAR(hardware_share(r.w, r.h), r.share, 1e-4) << r.w << "x" << r.h;
  }
}

TEST(HybridPlan, ChunksGroupsAndRounding) {
  struct Row {
    std::vector<uint8_t> chunk_scores;  // one score per frame of each chunk (chunk = 2)
    double share;
    std::string sides;
  };
  const Row rows[] = {
      // Full groups of four: the three (or two) busiest chunks go to the hardware.
      {{1, 9, 5, 7}, 0.75, "SHHH"},
      {{9, 1, 5, 7}, 0.75, "HSHH"},
      {{9, 1, 5, 7}, 0.5, "HSSH"},
      // Equal scores keep the lower index first.
      {{4, 4, 4, 4}, 0.75, "HHHS"},
      // A last group of 1, 2 or 3 chunks gets round(e x share) - round(s x share) of them.
      {{1, 1, 1, 1, 1}, 0.75, "HHHSH"},
      {{1, 1, 1, 1, 1, 1}, 0.75, "HHHSHH"},
      {{1, 1, 1, 1, 1, 1, 1}, 0.75, "HHHSHHS"},
      // The share is clamped to [0, 1].
      {{1, 2, 3, 4}, 2.0, "HHHH"},
      {{1, 2, 3, 4}, -1.0, "SSSS"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> motion;
    for (uint8_t s : r.chunk_scores) motion.insert(motion.end(), 2, s);
    const auto p = plan::HybridPlan::from_motion(motion, 2, r.share);
    ASSERT_EQ(p.sides.size(), motion.size());
    EXPECT_EQ(chunk_letters(p, 2), r.sides) << r.sides;
  }
}

TEST(HybridPlan, ShortLastChunkScoresAsIfFull) {
  // 100 frames in chunks of 30: 30, 30, 30 and 10 frames, one group. The last chunk of tens
  // scores 300 like a full chunk of tens, and wins the tie against nothing higher.
  std::vector<uint8_t> motion(100, 9);
  for (int f = 90; f < 100; ++f) motion[f] = 10;
  auto p = plan::HybridPlan::from_motion(motion, 30, 0.25);
  EXPECT_EQ(chunk_letters(p, 30), "SSSH");
  // Three frames of 10 as the last chunk score 300 as well: equal to a full chunk of tens,
  // so the lower index wins.
  motion.assign(93, 10);
  p = plan::HybridPlan::from_motion(motion, 30, 0.25);
  EXPECT_EQ(chunk_letters(p, 30), "HSSS");
  // No scores, no plan; chunk 0 counts as 1.
  EXPECT_TRUE(plan::HybridPlan::from_motion({}, 30, 0.75).sides.empty());
  const std::vector<uint8_t> one = {1, 2, 3, 4};
  EXPECT_EQ(chunk_letters(plan::HybridPlan::from_motion(one, 0, 0.75), 1), "SHHH");
}

TEST(HybridSizes, QueuesChunksAndPriors) {
  struct Row {
    uint64_t w, h, queue;
  };
  for (const Row& r : {Row{4096, 2304, 18}, Row{1920, 1080, 86}, Row{8192, 8192, 8}}) {
    EXPECT_EQ(queue_frames_for(r.w, r.h), r.queue) << r.w << "x" << r.h;
  }
  EXPECT_NEAR(800000000.0 / (1920 * 1080), 385.8, 0.05);
  EXPECT_NEAR(600000000.0 / (1920 * 1080), 289.4, 0.05);
}

TEST(HybridDecisions, AdaptiveRule) {
  struct Row {
    const char* what;
    std::optional<uint64_t> remaining;
    SideLoad sw, hw;
    Chunk want;
  };
  const uint64_t base = 60;
  const Row rows[] = {
      {"both idle, no total: the hardware",
       std::nullopt,
       {0, 385, false},
       {0, 289, false},
       {S::kHardware, 60}},
      {"far from the end, both idle", 1000, {59, 385, false}, {59, 1, false}, {S::kHardware, 60}},
      {"busy: the software finishes sooner",
       std::nullopt,
       {60, 400, true},
       {200, 100, true},
       {S::kSoftware, 60}},
      {"busy: the hardware finishes sooner",
       std::nullopt,
       {300, 100, true},
       {60, 400, true},
       {S::kHardware, 60}},
      {"a tie goes to the software",
       std::nullopt,
       {60, 100, true},
       {60, 100, true},
       {S::kSoftware, 60}},
      {"a zero rate counts as 0.001",
       std::nullopt,
       {60, 0, true},
       {60, 0, true},
       {S::kSoftware, 60}},
      {"near the end: a quarter chunk to the only measured side",
       120,
       {0, 1, true},
       {0, 1000, false},
       {S::kSoftware, 15}},
      {"near the end, the hardware measured",
       100,
       {0, 1000, false},
       {0, 1, true},
       {S::kHardware, 15}},
      {"near the end, both measured: completion",
       50,
       {10, 100, true},
       {0, 100, true},
       {S::kHardware, 15}},
      {"the last frames", 3, {0, 100, false}, {0, 100, false}, {S::kSoftware, 3}},
      {"past the end", 0, {0, 100, false}, {0, 100, false}, {S::kSoftware, 1}},
  };
  for (const Row& r : rows) {
    const Chunk c = adaptive_chunk(base, r.remaining, r.sw, r.hw);
    EXPECT_EQ(c.side, r.want.side) << r.what;
    EXPECT_EQ(c.length, r.want.length) << r.what;
  }
  EXPECT_EQ(adaptive_chunk(0, std::nullopt, {}, {}).length, 1u);
}

TEST(HybridDecisions, PlannedWithAndWithoutHelp) {
  plan::HybridPlan p;
  p.sides.assign(40, S::kHardware);
  for (int f = 40; f < 50; ++f) p.sides.push_back(S::kSoftware);
  struct Row {
    const char* what;
    uint64_t next;
    bool help;
    uint64_t queued_sw, queued_hw;
    Chunk want;
  };
  const uint64_t queue = 100;
  const Row rows[] = {
      {"the plan's run", 0, false, 0, 99, {S::kHardware, 40}},
      {"the rest of a run", 35, false, 0, 0, {S::kHardware, 5}},
      {"beyond the plan: software, one frame", 50, false, 0, 0, {S::kSoftware, 1}},
      {"help cuts to the help chunk", 0, true, 0, 0, {S::kHardware, 30}},
      {"help hands over: 75 and 25 per cent", 0, true, 25, 75, {S::kSoftware, 30}},
      {"only the planned side full: stays", 0, true, 26, 75, {S::kHardware, 30}},
      {"only the other side empty: stays", 0, true, 25, 74, {S::kHardware, 30}},
      {"the other way round", 40, true, 80, 10, {S::kHardware, 10}},
  };
  for (const Row& r : rows) {
    const Chunk c = planned_chunk(p, r.next, r.help, 30, queue, r.queued_sw, r.queued_hw);
    EXPECT_EQ(c.side, r.want.side) << r.what;
    EXPECT_EQ(c.length, r.want.length) << r.what;
  }
}

TEST(RateMeter, CountsOnlyBusyIntervals) {
  using Clock = RateMeter::Clock;
  const Clock::time_point t0{};
  auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  auto progress = std::make_shared<Progress>(50.0);
  RateMeter meter(progress);
  progress->pending = 100;
  // 17 outputs 10 ms apart: 16 counted intervals, 0.16 s busy, 100 frames per second.
  for (int i = 0; i <= 16; ++i) meter.sample_out_at(ms(10 * i));
  EXPECT_TRUE(progress->measured);
  EXPECT_NEAR(progress->rate, 100.0, 1e-6);
  EXPECT_EQ(progress->pending, 83u);
  // A stall between two outputs leaves that interval out; the next 16 counted intervals are
  // 20 ms each (50 per second), averaged half and half with the current rate.
  progress->stalls += 1;
  meter.sample_out_at(ms(1000));
  for (int i = 1; i <= 16; ++i) meter.sample_out_at(ms(1000 + 20 * i));
  EXPECT_NEAR(progress->rate, 75.0, 1e-6);

  // The interval that ends with nothing left pending does not count; a busy time of 0 over 16
  // intervals gives the 0.000001 floor.
  auto idle = std::make_shared<Progress>(5.0);
  RateMeter second(idle);
  idle->pending = 1;
  second.sample_out_at(ms(0));
  idle->pending = 1;
  second.sample_out_at(ms(500));
  EXPECT_FALSE(idle->measured);
  idle->pending = 100;
  for (int i = 0; i < 16; ++i) second.sample_out_at(ms(500));
  EXPECT_TRUE(idle->measured);
  EXPECT_NEAR(idle->rate, 16000000.0, 1e-3);
}

}  // namespace
}  // namespace video_encoder::hybrid
