/*
 * Smooths one frame's matte over time by replacing each texel with the median of its own value and
 * those of neighbouring frames, where the picture itself holds still. The filter picks a three- or
 * five-frame median by which mattes it was given, then lets the colour guides veto each change. It
 * keeps no state, and a frame lacking a direct neighbour comes back unchanged.
 */
#include <halvard/person_matte/MatteFlicker.h>

#include <algorithm>
#include <stdexcept>

namespace halvard::person_matte {

namespace {

inline std::uint8_t median3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

inline std::uint8_t median5(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                            std::uint8_t e) {
  // Drop the smaller of two pairs' minima and the larger of their maxima; the median of the
  // remaining three with the fifth value is the median of all five.
  const std::uint8_t lowAB = std::min(a, b), highAB = std::max(a, b);
  // For 10, 200, 30, 40 and 90 the pairs give lows 10 and 30 and highs 200 and 40, so 30, 40 and
  // 90 remain and the result is 40.
  const std::uint8_t lowCD = std::min(c, d), highCD = std::max(c, d);
  const std::uint8_t keepLow = std::max(lowAB, lowCD);     // not the smallest
  const std::uint8_t keepHigh = std::min(highAB, highCD);  // not the largest
  return median3(keepLow, keepHigh, e);
}

// Guides are planar: the three values of texel i lie `length` apart. The sum is at most 3 * 255 *
// 255 = 195075, well inside an int.
int squaredDistance(const std::uint8_t* own, const std::uint8_t* other, std::size_t length,
                    std::size_t i) {
  int sum = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const int d = static_cast<int>(own[k * length + i]) - static_cast<int>(other[k * length + i]);
    sum += d * d;
  }
  return sum;
}

}  // namespace

std::vector<std::uint8_t> MatteFlicker::filter(const Mattes& mattes, const Guides& guides) {
  const std::vector<std::uint8_t>& own = mattes.own;
  // Tested before the sizes, so a frame without both neighbours never throws.
  if (!mattes.before || !mattes.after || !guides.before || !guides.after) return own;
  const std::size_t length = own.size();
  const bool wide = mattes.before2 && mattes.after2;
  for (const auto* matte : {mattes.before, mattes.after}) {
    if (matte->size() != length)
      throw std::invalid_argument("a neighbour's matte has another size");
  }
  if (wide && (mattes.before2->size() != length || mattes.after2->size() != length)) {
    throw std::invalid_argument("an outer neighbour's matte has another size");
  }
  for (const auto* guide : {guides.before, &guides.own, guides.after}) {
    if (guide->size() != 3 * length) {
      throw std::invalid_argument("a guide is not three planes of the matte's size");
    }
  }
  const std::uint8_t* before = mattes.before->data();
  const std::uint8_t* after = mattes.after->data();
  const std::uint8_t* before2 = wide ? mattes.before2->data() : nullptr;
  const std::uint8_t* after2 = wide ? mattes.after2->data() : nullptr;
  std::vector<std::uint8_t> result(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t o = own[i];
    const std::uint8_t m = wide ? median5(before2[i], before[i], after[i], after2[i], o)
                                : median3(before[i], o, after[i]);
    // An unchanged texel needs no guide reads.
    if (m == o) {
      result[i] = o;
      continue;
    }
    const int d1 = squaredDistance(guides.own.data(), guides.before->data(), length, i);
    const int d2 = squaredDistance(guides.own.data(), guides.after->data(), length, i);
    // Both direct neighbours must match, so motion on either side keeps the frame's own value.
    result[i] = std::max(d1, d2) <= kSteadinessLimit ? m : o;
  }
  return result;
}

}  // namespace halvard::person_matte
