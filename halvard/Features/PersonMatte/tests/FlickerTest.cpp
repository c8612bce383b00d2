/*
 * Tests the filter that steadies mattes over time: each pixel becomes the median of itself and its
 * neighbours in time, unless the guide colours show that the picture changed there. A table of
 * single pixels fixes which median is used and when the own value stays. Random mattes then check
 * the five-tap median against a plain sort, and wrongly sized inputs must be refused.
 */
#include <halvard/person_matte/MatteFlicker.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>

#include <gtest/gtest.h>

namespace halvard::person_matte {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pixel {
  // An empty value stands for a neighbour that does not exist, as at the start or end of a video.
  std::optional<int> before2, before;
  int own;
  std::optional<int> after, after2;
  int guideChange;  // levels the before guide differs from the own guide in red
  int expected;
};

std::optional<Bytes> one(std::optional<int> value) {
  if (!value) return std::nullopt;
  return Bytes{static_cast<std::uint8_t>(*value)};
}

TEST(MatteFlicker, MediansAndTheSteadinessLimit) {
  // The steadiness test works on squared colour difference: 20 levels give 400 and pass, 21 give
  // 441 and do not. In the last row the three middle taps alone would give 20, so a result of 30
  // shows that all five were used.
  const Pixel cases[] = {
      {0, 255, 0, 255, 0, 0, 0},                        // flicker on a still background
      {0, 0, 255, 0, 0, 0, 0},                          // own 255 among zeros, steady colour
      {0, 0, 255, 0, 0, 21, 255},                       // 441 > 416: own kept
      {0, 0, 255, 0, 0, 20, 0},                         // 400: median used
      {std::nullopt, 0, 255, 0, 0, 0, 0},               // narrow: after2 alone does not widen
      {255, 0, 255, 0, 255, 0, 255},                    // wide median of 255,0,255,0,255
      {std::nullopt, std::nullopt, 200, 0, 0, 0, 200},  // first frame: unchanged
      {0, 10, 200, std::nullopt, 0, 0, 200},            // no after: unchanged
      {7, 7, 7, 7, 7, 500, 7},                          // all equal
      {10, 20, 30, 40, 50, 0, 30},
      {50, 40, 10, 20, 30, 0, 30},
  };
  for (const auto& c : cases) {
    // The filter takes pointers, null for a missing neighbour, so the values are kept in locals
    // that outlive the call.
    const auto before2 = one(c.before2), before = one(c.before), after = one(c.after),
               after2 = one(c.after2);
    const Bytes own{static_cast<std::uint8_t>(c.own)};
    const Bytes guide{100, 100, 100};
    // Only the guide before differs; the one after equals the own guide. A change on one side is
    // therefore enough to keep the own value.
    const Bytes guideBefore{static_cast<std::uint8_t>(100 + c.guideChange), 100, 100};
    const auto result =
        MatteFlicker::filter({.before2 = before2 ? &*before2 : nullptr,
                              .before = before ? &*before : nullptr,
                              .own = own,
                              .after = after ? &*after : nullptr,
                              .after2 = after2 ? &*after2 : nullptr},
                             {.before = &guideBefore, .own = guide, .after = &guide});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], c.expected) << c.own << " change " << c.guideChange;
  }
}

TEST(MatteFlicker, WideMedianIsTheMiddleOfTheSortedTaps) {
  std::mt19937 random(5);
  const std::size_t n = 20000;
  std::array<Bytes, 5> taps;
  for (auto& t : taps) {
    t.resize(n);
    // Just six levels, 0 to 250, so equal values among the five taps are common. The fixed seed
    // gives the same data on each run.
    for (auto& v : t) v = static_cast<std::uint8_t>(random() % 6 * 50);
  }
  // One guide for all three frames, three bytes per pixel: nothing changes, so the median applies
  // everywhere.
  const Bytes guide(3 * n, 9);
  const auto result = MatteFlicker::filter({.before2 = &taps[0],
                                            .before = &taps[1],
                                            .own = taps[2],
                                            .after = &taps[3],
                                            .after2 = &taps[4]},
                                           {.before = &guide, .own = guide, .after = &guide});
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 5> sorted{taps[0][i], taps[1][i], taps[2][i], taps[3][i], taps[4][i]};
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(result[i], sorted[2]) << i;
  }
}

TEST(MatteFlicker, RefusesNeighboursOfAnotherSize) {
  // Ten matte pixels need 30 guide bytes. Each call below has a single input that is one byte
  // short, first a matte and then a guide.
  const Bytes own(10), shorter(9), guide(30), shortGuide(29);
  EXPECT_THROW(MatteFlicker::filter({.before = &shorter, .own = own, .after = &own},
                                    {.before = &guide, .own = guide, .after = &guide}),
               std::invalid_argument);
  EXPECT_THROW(MatteFlicker::filter({.before = &own, .own = own, .after = &own},
                                    {.before = &guide, .own = guide, .after = &shortGuide}),
               std::invalid_argument);
}

}  // namespace
}  // namespace halvard::person_matte
