/*
 * Writes media times as one line of log text with seconds, timescale, value and named flags.
 * logDescription() derives the flag bits from the kind of time, and then their names from the
 * bits.
 */
#include <Tarnwell/TimeLogDescription.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace tarnwell {
namespace {

std::string secondsText(double seconds) {
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  char text[64];
  // Without a format, to_chars writes the shortest text that reads back as the same double, which
  // fits easily in 64 characters.
  auto result = std::to_chars(text, text + sizeof text, seconds);
  std::string out(text, result.ptr);
  // A whole number gets a fraction, so 2 becomes "2.0", while "1.5" and "1e+30" stay as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// Infinite and indefinite times keep the valid bit: positive infinity is 1 | 4 = 5. Bit 2 is not
// set here.
std::uint32_t timeFlags(const platform::media::MediaTime& time) {
  using Kind = platform::media::MediaTime::Kind;
  switch (time.kind()) {
    case Kind::numeric:
      return 1;
    case Kind::positiveInfinity:
      return 1 | 4;
    case Kind::negativeInfinity:
      return 1 | 8;
    case Kind::indefinite:
      return 1 | 16;
    case Kind::invalid:
      return 0;
  }
  return 0;
}

std::string timeFlagsLogDescription(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {{1, "valid"},
                                                                     {2, "hasBeenRounded"},
                                                                     {4, "positiveInfinity"},
                                                                     {8, "negativeInfinity"},
                                                                     {16, "indefinite"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  // Bits above the five named ones are given as one decimal number: 33 leaves 32, after "valid".
  if (std::uint32_t rest = flags & ~std::uint32_t{31}) {
    out += (out.empty() ? "" : ", ") + std::string("unknown flags:") + std::to_string(rest);
  }
  return out.empty() ? "<empty>" : out;
}

std::string logDescription(const platform::media::MediaTime& time) {
  return "CMTime(seconds:" + secondsText(time.seconds()) +
         " timescale:" + std::to_string(time.timescale()) +
         " value:" + std::to_string(time.value()) +
         " flags:" + timeFlagsLogDescription(timeFlags(time)) + ")";
}

}  // namespace tarnwell
