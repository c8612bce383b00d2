#include "AvcC.h"

namespace platform::media::detail {

namespace {

// Reads `count` length-prefixed units (16-bit big-endian lengths) from data[at...size).
bool readUnits(const uint8_t* data, size_t size, size_t& at, unsigned count,
               std::vector<std::vector<uint8_t>>& out) {
  for (unsigned i = 0; i < count; ++i) {
    if (size - at < 2) return false;
    const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    if (size - at < length) return false;
    out.emplace_back(data + at, data + at + length);
    at += length;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::vector<uint8_t>>> avcCParameterSets(const uint8_t* data,
                                                                   size_t size) {
  // configurationVersion, profile, compatibility, level, lengthSizeMinusOne, numOfSPS.
  if (!data || size < 6 || data[0] != 1) return std::nullopt;
  const uint8_t profile = data[1];
  std::vector<std::vector<uint8_t>> units;
  size_t at = 6;
  if (!readUnits(data, size, at, data[5] & 0x1f, units)) return std::nullopt;
  if (size - at < 1) return std::nullopt;
  const unsigned ppsCount = data[at++];
  if (!readUnits(data, size, at, ppsCount, units)) return std::nullopt;
  // The High profiles may carry chroma format, bit depths and SPS extensions after the sets;
  // records written by older tools end before them.
  const bool high = profile == 100 || profile == 110 || profile == 122 || profile == 144;
  if (high && size - at >= 4) {
    at += 3;
    const unsigned extCount = data[at++];
    std::vector<std::vector<uint8_t>> extensions;
    if (readUnits(data, size, at, extCount, extensions)) {
      for (auto& unit : extensions) units.push_back(std::move(unit));
    }
  }
  return units;
}

}  // namespace platform::media::detail
