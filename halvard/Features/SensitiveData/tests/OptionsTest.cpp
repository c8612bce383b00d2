/*
 * Checks the values the argument-free option getters return when nothing has set them, and that a
 * flat image with a default cascade yields no faces.
 */
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <gtest/gtest.h>

using namespace halvard::sensitive_data;

// Sets nothing up itself, so it passes only if no earlier test in the process changed these
// values.
TEST(Options, ProcessStateBeforeAnyScan) {
  const Options& o = options();
  EXPECT_EQ(o.videoPath, "");
  const int64_t numbers[] = {o.decodeThreads, o.ocrWorkers,  o.sampleMs,       o.settleMs,
                             o.maxDirtyMs,    o.minRereadMs, o.changeThreshold};
  const int64_t expected[] = {8, 6, 50, 120, 300, 400, 20};
  // The arrays pair by position and the bound is their length: index 2 checks sampleMs against 50.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
  EXPECT_FALSE(o.isTextRedacted);
  EXPECT_TRUE(o.customPhrases.empty());
  EXPECT_FALSE(o.faceCascadePath.has_value());
  EXPECT_TRUE(customPhraseRules().empty());
  EXPECT_TRUE(customPhraseKeys().empty());
  EXPECT_FALSE(faceCascade().has_value());
}

TEST(FaceFinding, TheLinuxFinderFindsNoFaces) {
  std::vector<uint8_t> plane(64 * 64, 128);
  // The rectangle covers the plane exactly, so an image is made and can be dereferenced below.
  const auto image = makeGrayImage(plane.data(), 64, 64, 64, {0, 0, 64, 64});
  EXPECT_TRUE(findFaces(*image, PicoCascade{}).empty());
}
