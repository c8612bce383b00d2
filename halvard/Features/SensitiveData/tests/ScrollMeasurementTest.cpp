/*
 * Checks measureVerticalShift on synthetic row profiles, where the true movement is known exactly,
 * and then on rendered pages whose profiles computeSignatures derives from pixels. Expected shifts
 * are in eighths of a row, positive when the content moved up, so 37 rows up is 296. The synthetic
 * tests answer the confirming callback with a fixed value, while the rendered ones pass a
 * StripeShiftTest that compares the two frames.
 */
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/ScrollMeasurement.h>
#include <halvard/sensitive_data/Tiles.h>

#include <gtest/gtest.h>

#include <random>

#include "RenderedText.h"

using namespace halvard::sensitive_data;

namespace {

constexpr int64_t kHeight = 960;

std::vector<int32_t> randomProfile(unsigned seed, int64_t length = kHeight) {
  std::mt19937 rng(seed);
  std::vector<int32_t> p(static_cast<size_t>(length));
  for (auto& v : p) v = int32_t(rng() % 20000);
  return p;
}

// current[y] = previous[y + shift] for rows in [from, to); other rows keep previous's values.
std::vector<int32_t> moved(const std::vector<int32_t>& previous, int64_t shift, int64_t from,
                           int64_t to, unsigned fillSeed) {
  // Rows are read from `previous` and written to a copy, so a move never picks up rows it has
  // already shifted. Rows whose source lies off the page get random values, like content scrolling
  // into view.
  std::vector<int32_t> current = previous;
  std::mt19937 rng(fillSeed);
  for (int64_t y = from; y < to; ++y) {
    const int64_t source = y + shift;
    current[size_t(y)] = source >= 0 && source < int64_t(previous.size()) ? previous[size_t(source)]
                                                                          : int32_t(rng() % 20000);
  }
  return current;
}

int16_t measure(const std::vector<int32_t>& previous, const std::vector<int32_t>& current,
                int64_t previousShift = 0, bool confirmed = true) {
  // Working buffers of a quarter of the rows each, 240 for a 960-row profile.
  std::vector<int32_t> a(previous.size() / 4), b(previous.size() / 4);
  return measureVerticalShift(previous.data(), current.data(), int64_t(previous.size()),
                              previousShift, a.data(), b.data(),
                              [&](int64_t, int64_t, int64_t) { return confirmed; });
}

}  // namespace

TEST(ScrollMeasurement, SyntheticProfiles) {
  const auto page = randomProfile(1);
  const auto inPlace = randomProfile(2);
  struct Case {
    const char* name;
    std::vector<int32_t> current;
    int16_t expected;
    int tolerance;
  };
  // A tolerance of 4 is half a row. Quarters moving 5 and 6 rows are close enough to agree, and
  // the result is 6 * 8 = 48; 10 and 20 rows are too far apart and give kNoShift. Still quarters
  // do not outvote a moving one: a single quarter moved 9 rows yields 72.
  const Case cases[] = {
      {"identical", page, 0, 0},
      {"changed in place", inPlace, kNoShift, 0},
      {"moved up 37 rows", moved(page, 37, 0, kHeight, 3), 8 * 37, 4},
      {"moved down 23 rows", moved(page, -23, 0, kHeight, 4), -8 * 23, 4},
      {"two quarters 5 and 6 rows, two still",
       moved(moved(page, 5, 0, kHeight / 4, 5), 6, kHeight / 4, kHeight / 2, 6), 48, 0},
      {"two quarters 10 and 20 rows apart, two still",
       moved(moved(page, 10, 0, kHeight / 4, 7), 20, kHeight / 4, kHeight / 2, 8), kNoShift, 0},
      {"one quarter moves, three still", moved(page, 9, 0, kHeight / 4, 9), 72, 0},
  };
  for (const Case& c : cases) {
    const int16_t shift = measure(page, c.current);
    if (c.expected == kNoShift) {
      EXPECT_EQ(shift, kNoShift) << c.name;
    } else {
      EXPECT_NEAR(shift, c.expected, c.tolerance) << c.name;
    }
  }
}

TEST(ScrollMeasurement, UnconfirmedQuartersCountAsStill) {
  const auto page = randomProfile(11);
  // The profiles fit a 30-row move, yet once the callback denies it the result is 0, not kNoShift.
  EXPECT_EQ(measure(page, moved(page, 30, 0, kHeight, 12), 0, false), 0);
}

TEST(ScrollMeasurement, RepeatingContentFollowsThePreviousShift) {
  // A pattern repeating every 40 rows moved by half a period: +20 and -20 rows match equally.
  std::vector<int32_t> pattern(40);
  std::mt19937 rng(5);
  for (auto& v : pattern) v = int32_t(rng() % 20000);
  std::vector<int32_t> previous(kHeight), current(kHeight);
  for (int64_t y = 0; y < kHeight; ++y) {
    previous[size_t(y)] = pattern[size_t(y % 40)];
    current[size_t(y)] = pattern[size_t((y + 20) % 40)];
  }
  EXPECT_EQ(measure(previous, current, 0), -160);  // equally near: the most negative
  // Each shift of 20 + 40k rows fits this pattern, so 60 and -100 are matches themselves and win
  // as the nearest. The previous shift is given in rows, the result in eighths: 60 * 8 = 480.
  EXPECT_EQ(measure(previous, current, 60), 480);
  EXPECT_EQ(measure(previous, current, -100), -800);
}

namespace {

// Row profiles of the 8 stripes laid end to end: stripe s starts at index s * heightPx.
struct Profiles {
  std::vector<int32_t> stripes;
};

Profiles profilesOf(const uint8_t* luma, int64_t rowBytes, const TileGrid& grid) {
  std::vector<uint32_t> sums(size_t(grid.blockColumns()));
  std::vector<int64_t> stripes(size_t(grid.blockColumns()));
  // grid.stripe takes a pixel position, so the block column is multiplied by its width of 8
  // pixels.
  for (int64_t bx = 0; bx < grid.blockColumns(); ++bx) stripes[size_t(bx)] = grid.stripe(8.0 * bx);
  std::vector<uint8_t> signatures(size_t(16 * grid.tileCount()));
  Profiles p{std::vector<int32_t>(size_t(8 * grid.heightPx))};
  computeSignatures(luma, rowBytes, grid, sums.data(), stripes.data(), signatures.data(),
                    p.stripes.data());
  return p;
}

}  // namespace

// A rendered page seen through a 720-row window before and after scrolling by known rows.
TEST(ScrollMeasurement, RenderedPagesMovedByKnownRows) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    // Multiplying by 7919 modulo 1000 gives 0, 919, 838 and so on, so neighbouring lines carry
    // different digits.
    lines.push_back("Line " + std::to_string(i * 7919 % 1000) + " of the page, item " +
                    std::to_string(i) + (i % 3 ? " with more words" : ""));
  }
  const auto page = sensitive_data_test::renderText(lines, 640, 2400, 14, false, 4, 10, 26, 2);
  const TileGrid grid(640, 720);
  // Starting 300 rows down keeps the window on the page for every move below: its top ranges from
  // 210 to 341, and 341 + 720 is well under 2400.
  const int64_t start = 300;
  const auto before = profilesOf(page.pixels.data() + start * page.width, page.width, grid);
  for (int64_t rows : {0, 12, 41, -17, -90}) {
    const uint8_t* previousLuma = page.pixels.data() + start * page.width;
    const uint8_t* currentLuma = page.pixels.data() + (start + rows) * page.width;
    const auto after = profilesOf(currentLuma, page.width, grid);
    int measured = 0;
    for (int64_t s = 0; s < 8; ++s) {
      StripeShiftTest test{previousLuma, page.width, currentLuma, page.width, s, 640, 720};
      std::vector<int32_t> a(180), b(180);
      const int16_t shift =
          measureVerticalShift(&before.stripes[size_t(s * 720)], &after.stripes[size_t(s * 720)],
                               720, 0, a.data(), b.data(), test);
      if (rows == 0) {
        EXPECT_EQ(shift, 0) << "stripe " << s;
      } else if (shift != 0) {
        // A shift of 0 is tolerated here because a stripe without text has no movement to show;
        // the count of measured stripes keeps the test from passing on zeros alone.
        EXPECT_NEAR(shift, 8 * rows, 4) << "stripe " << s << " rows " << rows;
        ++measured;
      }
    }
    if (rows != 0) {
      EXPECT_GE(measured, 4) << rows;  // the stripes that hold text
    }
  }
}

TEST(StripeShiftTest, ComparesPixelsOrConfirmsWithoutAPreviousFrame) {
  const auto page = sensitive_data_test::renderText(
      {"Scrolling text sample 12345", "Another line of words", "Third line"}, 320, 200, 16, false,
      4, 10, 30);
  const uint8_t* previous = page.pixels.data() + 20 * page.width;
  const uint8_t* current = page.pixels.data() + 26 * page.width;  // moved up 6 rows
  StripeShiftTest test{previous, page.width, current, page.width, 1, 320, 120};
  EXPECT_TRUE(test(0, 120, 6));
  EXPECT_FALSE(test(0, 120, 9));
  // Rows 200 to 300 lie below the 120-row window, so nothing is compared, and that counts as a
  // refusal.
  EXPECT_FALSE(test(200, 300, 6));  // no sampled pixel
  // Without a previous frame there is nothing to contradict the shift, so even the 9 rows refused
  // above are confirmed.
  StripeShiftTest none{nullptr, 0, current, page.width, 1, 320, 120};
  EXPECT_TRUE(none(0, 120, 9));
}
