/*
 * Builds each speech-model error together with its finished text, so that reading the message
 * later needs no formatting. The factories pair a case with a rendering whose payloads go through
 * shared helpers: free text is quoted and escaped, paths become percent-encoded file URLs. Because
 * equality compares the rendering, a payload left out of the text would make differing errors
 * compare equal.
 */
#include "vocalith/SpeechModelError.h"

#include <charconv>
#include <cstdio>

namespace vocalith {

std::string quotedText(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and fall into the control-character branch below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string fileUrl(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    // The slash stays plain so that the path keeps its separators. Anything else outside this set
    // is escaped byte by byte, so a two-byte UTF-8 letter gives two escapes.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low: a space, 0x20, becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
// A location with a scheme is written as it is; a plain path as its file URL.
std::string locationText(const std::string& location) {
  return location.find("://") != std::string::npos ? location : fileUrl(location);
}
}  // namespace

SpeechModelError SpeechModelError::mlx(std::string message) {
  return {Case::mlx, "mlx(" + quotedText(message) + ")"};
}
SpeechModelError SpeechModelError::notAFile(std::string location) {
  return {Case::notAFile, "notAFile(" + locationText(location) + ")"};
}
SpeechModelError SpeechModelError::filesNotFound(std::string nextTo) {
  return {Case::filesNotFound, "filesNotFound(nextTo: " + fileUrl(nextTo) + ")"};
}
// Expects a plain path, unlike notAFile: a scheme in it would have its colon escaped to %3A.
SpeechModelError SpeechModelError::otherWeights(std::string location, uint64_t layout) {
  return {Case::otherWeights,
          "otherWeights(" + fileUrl(location) + ", layout: " + std::to_string(layout) + ")"};
}
SpeechModelError SpeechModelError::missingWeight(std::string name) {
  return {Case::missingWeight, "missingWeight(" + quotedText(name) + ")"};
}
SpeechModelError SpeechModelError::unexpectedShape(std::string what) {
  return {Case::unexpectedShape, "unexpectedShape(" + quotedText(what) + ")"};
}
SpeechModelError SpeechModelError::notAFrequency(float frequency) {
  char buf[32];
  // to_chars writes no terminating zero, so the returned end pointer bounds the text.
  const auto end = std::to_chars(buf, buf + sizeof buf, frequency).ptr;  // shortest form
  return {Case::notAFrequency, "notAFrequency(" + std::string(buf, end) + ")"};
}
SpeechModelError SpeechModelError::notWindows(int64_t count, int64_t samples) {
  return {Case::notWindows, "notWindows(count: " + std::to_string(count) +
                                ", samples: " + std::to_string(samples) + ")"};
}
SpeechModelError SpeechModelError::noGPU() { return {Case::noGPU, "noGPU"}; }
SpeechModelError SpeechModelError::maskNotFinite() {
  return {Case::maskNotFinite, "maskNotFinite"};
}
SpeechModelError SpeechModelError::restoredNotFinite() {
  return {Case::restoredNotFinite, "restoredNotFinite"};
}

}  // namespace vocalith
