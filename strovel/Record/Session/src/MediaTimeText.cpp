#include <strovel/Session/MediaTimeText.h>

#include <charconv>
#include <cmath>

namespace strovel {

std::string secondsText(double seconds) {
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, result.ptr);
}

std::string secondsText(const platform::media::MediaTime& time) {
  return secondsText(time.seconds());
}

std::string mediaTimeFlagsText(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {{1, "valid"},
                                                                     {2, "hasBeenRounded"},
                                                                     {4, "positiveInfinity"},
                                                                     {8, "negativeInfinity"},
                                                                     {16, "indefinite"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (flags & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  if (std::uint32_t rest = flags & ~std::uint32_t{31}) {
    out += (out.empty() ? "" : ", ") + std::string("unknown flags:") + std::to_string(rest);
  }
  return out.empty() ? "<empty>" : out;
}

std::uint32_t mediaTimeFlags(const platform::media::MediaTime& time) {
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

std::string mediaTimeText(const platform::media::MediaTime& time) {
  return "CMTime(seconds:" + secondsText(time.seconds()) +
         " timescale:" + std::to_string(time.timescale()) +
         " value:" + std::to_string(time.value()) +
         " flags:" + mediaTimeFlagsText(mediaTimeFlags(time)) + ")";
}

std::string assetWriterStatusText(int status) {
  switch (status) {
    case 0:
      return "unknown";
    case 1:
      return "writing";
    case 2:
      return "completed";
    case 3:
      return "failed";
    case 4:
      return "cancelled";
    default:
      return "<unrecognised status>";
  }
}

std::string assetWriterStatusText(platform::media::WriterStatus status) {
  return assetWriterStatusText(static_cast<int>(status));
}

}  // namespace strovel
