/*
 * Does rational time arithmetic on a 64-bit value over a 32-bit timescale, with infinities,
 * indefinite and invalid as extra kinds. Each operation settles the non-numeric kinds first, then
 * computes in 128-bit integers, rounds to nearest and narrows the result again, where overflow
 * becomes an infinity instead of wrapping. Range mapping builds on the same addition, subtraction
 * and rounding. The last functions turn a time into flag bits and text.
 */
#include "platform/media/MediaTime.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace platform::media {
namespace {

using Wide = __int128;

// Rounds n / d to nearest, halves away from zero. REQUIRES: d > 0.
Wide divideRounded(Wide n, Wide d) {
  Wide q = n / d;
  Wide r = n % d;
  // The remainder takes the sign of n, so it is made positive before the test. The direction comes
  // from n and not from q, which may be 0: for -1/2, q is 0 and r is 1, and the result is -1.
  if (r < 0) r = -r;
  if (2 * r >= d) q += (n < 0 ? -1 : 1);
  return q;
}

// Narrows a wide result, turning values outside 64 bits into the infinity of their sign.
MediaTime fromWide(Wide value, int32_t timescale) {
  if (value > std::numeric_limits<int64_t>::max()) return MediaTime::positiveInfinity();
  if (value < std::numeric_limits<int64_t>::min()) return MediaTime::negativeInfinity();
  return MediaTime(static_cast<int64_t>(value), timescale);
}

// A timescale both times can share: their least common multiple when it fits, else the larger.
int32_t commonTimescale(int32_t a, int32_t b) {
  // Two positive 32-bit timescales have a multiple below 2^62, so this cannot overflow. 90000 and
  // 44100 give 4410000, in which both are exact; with the fallback to the larger one, the other
  // time may be rounded.
  int64_t l = std::lcm(static_cast<int64_t>(a), static_cast<int64_t>(b));
  if (l <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(l);
  return std::max(a, b);
}

// Orders the kinds for operator<=>: numeric times lie between the infinities, and indefinite and
// invalid share the top rank.
int rank(MediaTime::Kind kind) {
  switch (kind) {
    case MediaTime::Kind::negativeInfinity:
      return 0;
    case MediaTime::Kind::numeric:
      return 1;
    case MediaTime::Kind::positiveInfinity:
      return 2;
    case MediaTime::Kind::indefinite:
    case MediaTime::Kind::invalid:
      return 3;
  }
  return 3;
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (timescale <= 0 || std::isnan(seconds)) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  double v = std::round(seconds * timescale);
  // The limit lies just below 2^63 (about 9.223e18), so the cast below stays in range; converting
  // a larger double to int64_t would be undefined.
  if (v >= 9.2e18) return positiveInfinity();
  if (v <= -9.2e18) return negativeInfinity();
  return MediaTime(static_cast<int64_t>(v), timescale);
}

double MediaTime::seconds() const {
  switch (kind_) {
    case Kind::numeric:
      return static_cast<double>(value_) / timescale_;
    case Kind::positiveInfinity:
      return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity:
      return -std::numeric_limits<double>::infinity();
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// Non-numeric times and non-positive timescales leave the time unchanged. 1/3 at 600 is exactly
// 200/600, while 1/30 at 24 is 0.8 and rounds to 1/24, so converting back need not restore the
// value.
MediaTime MediaTime::convertedTo(int32_t timescale) const {
  if (!isNumeric() || timescale <= 0) return *this;
  if (timescale == timescale_) return *this;
  return fromWide(divideRounded(Wide(value_) * timescale, timescale_), timescale);
}

// Invalid outranks indefinite, which outranks the infinities. An infinity absorbs a numeric time,
// but opposite infinities give invalid. Numeric times meet in a common timescale: 1/3 + 1/4
// becomes 4/12 + 3/12 = 7/12.
MediaTime MediaTime::operator+(const MediaTime& other) const {
  if (!isValid() || !other.isValid()) return invalid();
  if (kind_ == Kind::indefinite || other.kind_ == Kind::indefinite) return indefinite();
  if (!isNumeric() || !other.isNumeric()) {
    if (!isNumeric() && !other.isNumeric() && kind_ != other.kind_) return invalid();
    return isNumeric() ? other : *this;
  }
  int32_t ts = commonTimescale(timescale_, other.timescale_);
  Wide a = divideRounded(Wide(value_) * ts, timescale_);
  Wide b = divideRounded(Wide(other.value_) * ts, other.timescale_);
  return fromWide(a + b, ts);
}

MediaTime MediaTime::operator-(const MediaTime& other) const {
  MediaTime negated = other;
  switch (other.kind_) {
    case Kind::numeric:
      // The smallest 64-bit value has no positive counterpart, so negating it would overflow;
      // positive infinity stands in for it.
      if (other.value_ == std::numeric_limits<int64_t>::min()) return *this + positiveInfinity();
      negated.value_ = -other.value_;
      break;
    case Kind::positiveInfinity:
      negated.kind_ = Kind::negativeInfinity;
      break;
    case Kind::negativeInfinity:
      negated.kind_ = Kind::positiveInfinity;
      break;
    default:
      break;
  }
  return *this + negated;
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
  int ra = rank(kind_), rb = rank(other.kind_);
  if (ra != rb || ra != 1) return ra <=> rb;
  // Cross-multiplying in 128 bits compares without rounding: 1/2 against 300/600 compares 600 with
  // 600 and is equal. It relies on both timescales being positive.
  Wide a = Wide(value_) * other.timescale_;
  Wide b = Wide(other.value_) * timescale_;
  return a < b ? std::strong_ordering::less
               : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string MediaTime::debugDescription() const {
  switch (kind_) {
    case Kind::numeric:
      return std::to_string(value_) + "/" + std::to_string(timescale_);
    case Kind::positiveInfinity:
      return "+inf";
    case Kind::negativeInfinity:
      return "-inf";
    case Kind::indefinite:
      return "indefinite";
    case Kind::invalid:
      break;
  }
  return "invalid";
}

// The range is half-open: a range from 0 to 10 contains 0 but not 10.
bool MediaTimeRange::containsTime(const MediaTime& time) const {
  if (!time.isNumeric() || !start.isValid()) return false;
  return start <= time && time < end();
}

// Scales the offset from the start of `from` by the ratio of the durations. Time 9000/600 (15 s),
// mapped from start 10 s and duration 20 s to start 0 s and duration 10 s, has offset 3000/600 and
// lands on 1500/600, or 2.5 s.
MediaTime mapTimeFromRangeToRange(const MediaTime& time, const MediaTimeRange& from,
                                  const MediaTimeRange& to) {
  if (!time.isNumeric() || !to.start.isNumeric()) return MediaTime::invalid();
  // A source and target both running to the end: a plain shift.
  if (from.start.isNumeric() && from.duration.kind() == MediaTime::Kind::positiveInfinity &&
      to.duration.kind() == MediaTime::Kind::positiveInfinity) {
    return to.start + (time - from.start);
  }
  // Without a usable ratio, such as for an empty source range, every time maps to the target's
  // start; this also keeps zero out of the divisor.
  if (!from.start.isNumeric() || !from.duration.isNumeric() || from.duration.value() <= 0 ||
      !to.duration.isNumeric()) {
    return to.start;
  }
  // offset = (time - from.start) in seconds * to.duration / from.duration, in to.start's scale.
  const int32_t ts = commonTimescale(to.start.timescale(), time.timescale());
  // Work in a rational: (time - from.start) exactly, then scale.
  MediaTime offset = time - from.start;
  if (!offset.isNumeric()) return MediaTime::invalid();
  // value = offset.v / offset.ts * (to.d.v / to.d.ts) / (from.d.v / from.d.ts) * ts
  // Exact when the products fit in 127 bits; otherwise long double (64-bit mantissa).
  auto bits = [](Wide v) {
    if (v < 0) v = -v;
    int n = 0;
    while (v != 0) {
      v >>= 1;
      ++n;
    }
    return n;
  };
  Wide scaled;
  // Bit lengths bound the numerator below 2^124 before it is multiplied out. The denominator needs
  // no test: two 31-bit timescales and a 63-bit value stay below 2^125, which leaves room for the
  // doubled remainder in divideRounded.
  if (bits(offset.value()) + bits(to.duration.value()) + bits(from.duration.timescale()) +
          bits(ts) <
      125) {
    Wide num = Wide(offset.value()) * to.duration.value() * from.duration.timescale() * ts;
    Wide den = Wide(offset.timescale()) * to.duration.timescale() * from.duration.value();
    scaled = divideRounded(num, den);
  } else {
    long double v = static_cast<long double>(offset.value()) / offset.timescale() *
                    (static_cast<long double>(to.duration.value()) / to.duration.timescale()) /
                    (static_cast<long double>(from.duration.value()) / from.duration.timescale()) *
                    ts;
    // llround needs a result that fits 64 bits, so larger magnitudes become infinities first.
    if (v >= 9.2e18L) return MediaTime::positiveInfinity();
    if (v <= -9.2e18L) return MediaTime::negativeInfinity();
    scaled = static_cast<Wide>(std::llround(v));
  }
  return to.start + fromWide(scaled, ts);
}

// Every kind but invalid carries the valid bit, the infinities and indefinite included: positive
// infinity gives 1 | 4 = 5.
std::uint32_t mediaTimeFlags(const MediaTime& time) {
  switch (time.kind()) {
    case MediaTime::Kind::numeric:
      return 1;
    case MediaTime::Kind::positiveInfinity:
      return 1 | 4;
    case MediaTime::Kind::negativeInfinity:
      return 1 | 8;
    case MediaTime::Kind::indefinite:
      return 1 | 16;
    case MediaTime::Kind::invalid:
      return 0;
  }
  return 0;
}

std::string mediaTimeFlagsDescription(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {{1, "valid"},
                                                                     {2, "hasBeenRounded"},
                                                                     {4, "positiveInfinity"},
                                                                     {8, "negativeInfinity"},
                                                                     {16, "indefinite"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  // 31 covers the five named bits; whatever lies above them is printed as one number, so 33 reads
  // "valid, unknown flags:32".
  if (std::uint32_t rest = flags & ~std::uint32_t{31}) {
    out += (out.empty() ? "" : ", ") + std::string("unknown flags:") + std::to_string(rest);
  }
  return out.empty() ? "<empty>" : out;
}

std::string mediaTimeDescription(const MediaTime& time) {
  const double seconds = time.seconds();
  std::string secondsText;
  if (std::isnan(seconds)) {
    secondsText = "nan";
  } else if (std::isinf(seconds)) {
    secondsText = seconds > 0 ? "inf" : "-inf";
  } else {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, seconds);
    secondsText.assign(text, result.ptr);
    // to_chars writes the shortest text that reads back as the same double, so 2 comes out as "2"
    // and gets ".0", while "0.5" and "1e+20" stay as they are.
    if (secondsText.find_first_of(".e") == std::string::npos) secondsText += ".0";
  }
  return "CMTime(seconds:" + secondsText + " timescale:" + std::to_string(time.timescale()) +
         " value:" + std::to_string(time.value()) +
         " flags:" + mediaTimeFlagsDescription(mediaTimeFlags(time)) + ")";
}

}  // namespace platform::media
