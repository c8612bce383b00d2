/*
 * Formats output settings as one brace-enclosed string, with sound fields or a picture size by
 * media type, and optional parts only when they are set.
 */
#include "platform/media/WriterOutputSettings.h"

#include <cstdio>
#include <sstream>

namespace platform::media {

namespace {
std::string valueText(const CompressionPropertyValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) {
    char text[32];
    // Seventeen significant digits let a double be read back exactly, so 0.1 prints as
    // 0.10000000000000001. The longest finite value takes 24 characters, which fits the buffer
    // with its terminator.
    std::snprintf(text, sizeof text, "%.17g", *d);
    return text;
  }
  return std::get<std::string>(value);
}
}  // namespace

std::string WriterOutputSettings::debugDescription() const {
  std::ostringstream out;
  out << "{mediaType: " << mediaTypeIdentifier(mediaType) << ", codec: " << codec;
  if (mediaType == MediaType::audio) {
    out << ", sampleRate: " << sampleRate << ", channelCount: " << channelCount;
    // A bit rate of zero counts as not given and is left out.
    if (audioBitRate) out << ", bitRate: " << audioBitRate;
  } else {
    out << ", width: " << width << ", height: " << height;
  }
  if (!compressionProperties.empty()) {
    out << ", compressionProperties: {";
    bool first = true;
    // The separator goes before each entry but the first, so none trails.
    for (const auto& [key, value] : compressionProperties) {
      out << (first ? "" : ", ") << key << ": " << valueText(value);
      first = false;
    }
    out << "}";
  }
  if (colorProperties) {
    out << ", colorProperties: {primaries: " << colorProperties->primaries
        << ", transferFunction: " << colorProperties->transferFunction
        << ", yCbCrMatrix: " << colorProperties->yCbCrMatrix
        << ", fullRange: " << (colorProperties->fullRange ? "true" : "false") << "}";
  }
  out << "}";
  return out.str();
}

}  // namespace platform::media
