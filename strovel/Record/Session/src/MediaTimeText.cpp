/*
 * Turns times and writer states into text for log lines and error descriptions.
 */
#include <strovel/Session/MediaTimeText.h>

#include <charconv>
#include <cmath>

namespace strovel {

std::string secondsText(double seconds) {
  // Handled before to_chars so that a NaN with its sign bit set also reads "nan".
  if (std::isnan(seconds)) return "nan";
  if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
  char text[64];
  // Gives the shortest digits that read back as the same double: 2.0 becomes "2" and 0.1 becomes
  // "0.1". No terminator is written, hence the explicit end.
  auto result = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, result.ptr);
}

std::string secondsText(const platform::media::MediaTime& time) {
  return secondsText(time.seconds());
}

std::string mediaTimeText(const platform::media::MediaTime& time) {
  return platform::media::mediaTimeDescription(time);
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
