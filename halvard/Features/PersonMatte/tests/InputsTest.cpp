/*
 * Tests how a BGRA frame and a window become the network's input planes: normalised half floats,
 * red first, one whole plane per colour. The tests go from the choice of tap counts, through flat
 * frames with known bit patterns, to a comparison with a scalar reference. The rest check the byte
 * guide made from the full planes and the inputs that are refused.
 */
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <platform/ml/Half.h>
#include <platform/surface/SurfaceLock.h>

#include <cstring>
#include <limits>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;

using platform::ml::halfToFloat;

// Taps per axis are the window's pixels over the plane's, rounded and held between 1 and 4. Where
// either size is zero or negative, the answer is a plain 1.
TEST(PersonMatteInputs, TapsFollowTheShrinkFactor) {
  const struct {
    double windowPixels;
    int planePixels;
    int taps;
  } cases[] = {
      {1920, 512, 4},    // 3.75 rounds to 4
      {960, 512, 2},     // 1.875
      {1080, 288, 4},    // 3.75
      {700, 512, 1},     // 1.37: a plain bilinear sample
      {768, 512, 2},     // 1.5 rounds away from zero
      {300, 512, 1},     // enlargement
      {19200, 1920, 4},  // 10 is limited to 4
      {0, 512, 1},      {-5, 512, 1}, {1920, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PersonMatteInputs::taps(c.windowPixels, c.planePixels), c.taps)
        << c.windowPixels << "/" << c.planePixels;
  }
}

TEST(PersonMatteInputs, UniformFramesGiveTheirNormalisedValue) {
  const struct {
    std::uint8_t level;
    // The half's bit pattern for (level / 255 - 0.5) / 0.5: level 0 gives -1, 0xbc00, and 255
    // gives 1, 0x3c00.
    std::uint16_t half;
  } cases[] = {{128, 0x1c04}, {0, 0xbc00}, {255, 0x3c00}};
  PersonMatteInputs inputs({0, 0, 1, 1}, {64, 36}, GridSize{32, 18});
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(200 * 100 * 4, c.level);
    inputs.prepare(BgraFrame{bytes.data(), 200, 100, 800});
    // The context planes exist because a grid was passed for them. The tests that pass nullopt do
    // not touch them.
    for (const auto* planes : {&inputs.coarse(), &inputs.full(), &*inputs.context()}) {
      const auto& array = planes->array();
      ASSERT_EQ(array.count(), std::size_t(3) * planes->width() * planes->height());
      // A step of 97 samples all three colours without a check of each value.
      for (std::size_t i = 0; i < array.count(); i += 97) {
        ASSERT_EQ(array.data()[i], c.half) << int(c.level) << " at " << i;
      }
    }
  }
  EXPECT_EQ(halfToFloat(0x1c04), 0.0039215088f);  // (128/255 - 0.5) / 0.5 as a half
}

TEST(PersonMatteInputs, PlanesMatchAScalarReference) {
  const auto frame = testing::patternFrame(1920, 1080);
  const struct {
    MatteWindow window;
    GridSize coarse;
  } cases[] = {
      {{0, 0, 1, 1}, {512, 288}},
      {{0.25, 0, 0.5, 1}, {512, 288}},
      {{0.8, 0.7, 0.4, 0.5}, {160, 90}},  // reaches beyond the frame: edge pixels repeat
  };
  for (const auto& c : cases) {
    PersonMatteInputs inputs(c.window, c.coarse, std::nullopt);
    inputs.prepare(frame.view());
    // For the middle-half window this gives 960 / 512, so 2 taps across, and 1080 / 288, so 4
    // down. The last case needs 4.8 and 6, both held to 4. The full planes are compared with 2 by
    // 2 taps whatever the window.
    const int tx = PersonMatteInputs::taps(c.window.width * 1920, c.coarse.width);
    const int ty = PersonMatteInputs::taps(c.window.height * 1080, c.coarse.height);
    for (const auto& [planes, taps] : {std::pair{&inputs.coarse(), std::pair{tx, ty}},
                                       std::pair{&inputs.full(), std::pair{2, 2}}}) {
      const int w = planes->width(), h = planes->height();
      double worst = 0;
      for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < h; y += 3) {
          for (int x = 0; x < w; x += 7) {
            const double expected =
                testing::referencePlane(frame, c.window, w, h, taps.first, taps.second, x, y, k);
            // Planes lie one after another: colour k starts at row k * h.
            const double got =
                halfToFloat(planes->array().data()[(std::size_t(k) * h + y) * w + x]);
            worst = std::max(worst, std::fabs(got - expected));
          }
        }
      }
      // A half holds 11 significant bits: 2^-11 relative near 1, plus float rounding.
      EXPECT_LT(worst, 1.0 / 1024) << c.window.x << " " << w;
    }
  }
}

TEST(PersonMatteInputs, GuideIsTheFullPlanesAsBytes) {
  // Exactly twice the matte's 1024x576, so each guide pixel covers one whole 2x2 block.
  auto frame = testing::patternFrame(2048, 1152);
  PersonMatteInputs inputs({0, 0, 1, 1}, {256, 144}, std::nullopt);
  inputs.prepare(frame.view());
  std::vector<std::uint8_t> guide;
  inputs.copyGuide(guide);
  ASSERT_EQ(guide.size(), 1'769'472u);
  // At exactly half size the 2x2 taps hit texel centres: the guide is each 2x2 block's mean.
  int worst = 0;
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < kMatteHeight; y += 5) {
      for (int x = 0; x < kMatteWidth; x += 3) {
        double sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            // 2 - k turns the guide's red-first order into the frame's blue-first bytes: k = 0
            // reads offset 2, red.
            sum += frame.bytes[((std::size_t(2 * y + dy) * 2048) + 2 * x + dx) * 4 + (2 - k)];
          }
        }
        const int expected = static_cast<int>(std::lround(sum / 4));
        worst = std::max(
            worst,
            std::abs(guide[(std::size_t(k) * kMatteHeight + y) * kMatteWidth + x] - expected));
      }
    }
  }
  // One level is allowed, since the values pass through half floats before they become bytes.
  EXPECT_LE(worst, 1);
}

TEST(PersonMatteInputs, RefusesUnusableWindowsAndGrids) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A size must be finite and above zero, and the position must be a number. Each row breaks one
  // of these rules.
  const MatteWindow windows[] = {
      {0, 0, 0, 1}, {0, 0, 1, -1}, {0, 0, nan, 1}, {0, 0, 1, inf}, {nan, 0, 1, 1}};
  for (const auto& window : windows) {
    try {
      PersonMatteInputs inputs(window, {64, 36}, std::nullopt);
      ADD_FAILURE() << window.width << "x" << window.height;
    } catch (const PersonMatteError& error) {
      EXPECT_EQ(error.errorCase(), PersonMatteError::Case::noMetal);
    }
  }
  try {
    PersonMatteInputs inputs({0, 0, 1, 1}, {0, 36}, std::nullopt);
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(), "Cannot prepare the network's input: no 0×36 input planes");
  }
  PersonMatteInputs inputs({0, 0, 1, 1}, {64, 36}, std::nullopt);
  // A frame without pixels is refused when it is prepared, though the inputs themselves were built
  // without trouble.
  EXPECT_THROW(inputs.prepare(BgraFrame{nullptr, 10, 10, 40}), PersonMatteError);
  std::vector<std::uint8_t> bytes(400);
  // The buffer is large enough for 10 by 10 pixels; only the row length is wrong, 20 bytes where
  // 10 pixels need 40.
  EXPECT_THROW(inputs.prepare(BgraFrame{bytes.data(), 10, 10, 20}), PersonMatteError);
}

}  // namespace
}  // namespace halvard::person_matte
