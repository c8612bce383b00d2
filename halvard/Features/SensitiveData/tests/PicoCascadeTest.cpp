#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/PicoCascade.h>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include <cstdlib>
#include <filesystem>

#include "CascadeFiles.h"

namespace halvard::sensitive_data {
namespace {

using testing::acceptAllCascade;
using testing::cascadeBytes;
using testing::selectiveCascade;

PicoCascade parsed(const std::vector<uint8_t>& bytes) { return parsePicoCascade(bytes, "c"); }

TEST(PicoCascade, WindowSidesGrowByATenthAndAtLeastOnePixel) {
  EXPECT_EQ(scanWindowSides(20, 50, 60),
            (std::vector<int64_t>{20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50}));
  for (const int64_t minimum : {0, 5, 10}) {
    EXPECT_EQ(scanWindowSides(minimum, 14, 14), (std::vector<int64_t>{10, 11, 12, 13, 14}));
  }
  EXPECT_TRUE(scanWindowSides(10, 9, 100).empty());
  EXPECT_TRUE(scanWindowSides(30, 29, 100).empty());
}

// A window's centre lies s / 2 + 1 inside each edge: 12 × 12 is the smallest image classified.
TEST(PicoCascade, SmallImagesHoldNoWindow) {
  const PicoCascade all = parsed(acceptAllCascade());
  const std::vector<uint8_t> pixels(12 * 12, 90);
  for (const int64_t side : {10, 11}) {
    EXPECT_TRUE(scanForFaces(all, pixels.data(), 12, side, side, 0).empty()) << side;
  }
  const auto found = scanForFaces(all, pixels.data(), 12, 12, 12, 0);
  ASSERT_EQ(found.size(), 1u);  // the windows of sides 10 and 11 at (6, 6), joined
  EXPECT_EQ(found[0].row, 6);
  EXPECT_EQ(found[0].col, 6);
  EXPECT_EQ(found[0].size, 10.5);
  EXPECT_EQ(found[0].score, 2.0f);
  EXPECT_FALSE(hasFaceWindow(all, pixels.data(), 12, 11, 11, 0));
  EXPECT_TRUE(hasFaceWindow(all, pixels.data(), 12, 12, 12, 0));
}

// Flat windows fail the selective cascade; a dark upper-right corner passes around its corner.
TEST(PicoCascade, TheSelectiveCascadePassesOnlyItsPattern) {
  const PicoCascade cascade = parsed(selectiveCascade());
  EXPECT_EQ(cascade.leavesPerTree, 2);
  constexpr int64_t kSide = 120;
  std::vector<uint8_t> pixels(kSide * kSide, 200);
  EXPECT_TRUE(scanForFaces(cascade, pixels.data(), kSide, kSide, kSide, 20).empty());
  for (int64_t y = 0; y < 60; ++y) {
    for (int64_t x = 60; x < kSide; ++x) pixels[size_t(y * kSide + x)] = 20;
  }
  const auto found = scanForFaces(cascade, pixels.data(), kSide, kSide, kSide, 20);
  ASSERT_FALSE(found.empty());
  for (const FaceCandidate& c : found) {
    EXPECT_LT(c.row, 60) << "above the corner's bottom edge";
    EXPECT_NEAR(c.col, 60, c.size / 4 + 1) << "astride its left edge";
  }
  EXPECT_GT(found[0].score, 0.4f);
  // Read in place through a row stride: the same picture inside a wider buffer.
  std::vector<uint8_t> wide(kSide * 2 * kSide, 200);
  for (int64_t y = 0; y < kSide; ++y) {
    std::copy_n(pixels.begin() + y * kSide, kSide, wide.begin() + y * 2 * kSide);
  }
  const auto strided = scanForFaces(cascade, wide.data(), 2 * kSide, kSide, kSide, 20);
  ASSERT_EQ(strided.size(), found.size());
  EXPECT_EQ(strided[0].row, found[0].row);
  EXPECT_EQ(strided[0].col, found[0].col);
}

TEST(PicoCascade, ClustersJoinAroundTheirSeedAboveAFifthOverlap) {
  // Sides of 6 whose centres lie 4 apart overlap by exactly 12 / 60 = 0.2: two clusters.
  const auto apart = clusterDetections({{10, 10, 6, 2.0f}, {10, 14, 6, 1.0f}});
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].col, 10);
  EXPECT_EQ(apart[1].col, 14);
  // Three together: means of places and sides, the sum of the scores.
  const auto joined =
      clusterDetections({{10, 10, 10, 1.5f}, {11, 10, 12, 1.0f}, {12, 13, 11, 0.5f}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].row, 11);
  EXPECT_EQ(joined[0].col, 11);
  EXPECT_EQ(joined[0].size, 11);
  EXPECT_EQ(joined[0].score, 3.0f);
  // Only the seed is compared: the third is near the second but not near the seed.
  const auto chained =
      clusterDetections({{10, 10, 10, 3.0f}, {10, 16, 10, 2.0f}, {10, 22, 10, 1.0f}});
  ASSERT_EQ(chained.size(), 2u);
  EXPECT_EQ(chained[0].score, 5.0f);
  EXPECT_EQ(chained[1].col, 22);
}

// Equal scores keep the order of finding: the first window (smallest side, top left) seeds.
TEST(PicoCascade, EqualScoresSeedInTheOrderFound) {
  const PicoCascade all = parsed(acceptAllCascade());
  const std::vector<uint8_t> pixels(60 * 60, 90);
  const auto found = scanForFaces(all, pixels.data(), 60, 60, 60, 0);
  ASSERT_FALSE(found.empty());
  EXPECT_LT(found[0].row, 12);
  EXPECT_LT(found[0].col, 12);
}

TEST(PicoCascade, TheLoaderReadsAFileOrSaysWhyNot) {
  // A folder of the test process's own, so that runs side by side never share its files.
  const test_support::TempDir folder("pico-loader");
  const std::string dir = folder.path().string();
  const auto at = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    testing::writeFile(dir + "/" + name, bytes);
    return dir + "/" + name;
  };
  const std::string good = at("good", selectiveCascade());
  EXPECT_EQ(loadPicoCascade(good).treeCount, 8);
  std::vector<uint8_t> longer = selectiveCascade(), shorter = longer, deep = longer;
  longer.push_back(0);
  shorter.pop_back();
  deep[8] = 9;
  // Announces 2^31 - 1 trees of depth 8 (over 4 TB) in 16 bytes: refused, nothing allocated.
  std::vector<uint8_t> huge = cascadeBytes(8, {});
  huge[12] = 0xFF, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0x7F;
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir + "/missing", "Cannot read the face cascade at " + dir + "/missing"},
      {dir, "Cannot read the face cascade at " + dir},
      {at("deep", deep), "Not a pico cascade: " + dir + "/deep"},
      {at("longer", longer), "Not a pico cascade (trailing bytes): " + dir + "/longer"},
      {at("shorter", shorter), "Not a pico cascade (truncated): " + dir + "/shorter"},
      {at("huge", huge), "Not a pico cascade (truncated): " + dir + "/huge"},
  };
  for (const auto& c : cases) {
    try {
      loadPicoCascade(c.path);
      ADD_FAILURE() << c.path;
    } catch (const SensitiveDataScanError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace halvard::sensitive_data
