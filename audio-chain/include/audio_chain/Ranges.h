// HertzRange and ClosedRange: the frequency bands and the limits the chain's settings use.
#pragma once

#include <algorithm>
#include <cmath>

#include <audio_chain/Units.h>

namespace audio_chain {

// A half-open band of frequencies, lower ..< upper.
struct HertzRange {
  Hertz lower;
  Hertz upper;
  bool operator==(const HertzRange&) const = default;
};

// A closed range lower ... upper of an ordered unit type (Level, Decibel).
template <class T>
struct ClosedRange {
  T lower;
  T upper;
  bool operator==(const ClosedRange&) const = default;
};

// min(max(x, lower), upper); a NaN comes out as the lower bound.
template <class T>
T clamped(T x, const ClosedRange<T>& range) {
  if (std::isnan(x.value)) return range.lower;
  return T{std::min(std::max(x.value, range.lower.value), range.upper.value)};
}

}  // namespace audio_chain
