// ChangeSample: which tiles changed at one sampled moment, their new looks and the stripes'
// scroll shifts; ChangeTimeline: every sample of a scan in time order, with its lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halvard::sensitive_data {

// A stripe shift that stands for no answer.
constexpr int16_t kNoShift = -32768;

struct ChangeSample {
  int64_t timeMs = 0;
  bool isEverything = false;
  std::vector<uint64_t> changedTiles;
  std::vector<int64_t> changedTileList;
  std::optional<std::vector<uint8_t>> signatures;
  std::vector<int16_t> stripeShiftsPx;

  bool hasChange(std::span<const int64_t> tiles) const;
  // A view of the tile's 16 signature bytes inside this sample, or none.
  std::optional<std::span<const uint8_t, 16>> signature(int64_t tile) const;
  bool isTileSet(int64_t tile) const;
};

struct ChangeTimeline {
  struct Span {
    int64_t firstMs;
    int64_t lastMs;
    friend bool operator==(const Span&, const Span&) = default;
  };

  std::vector<ChangeSample> samples;

  // The look of a tile as of atMs: that of the latest sample at or before it that changed it.
  std::optional<std::span<const uint8_t, 16>> signature(int64_t tile, int64_t atMs) const;
  // The first and last samples in (afterMs, upToMs] that changed any of the tiles.
  std::optional<Span> changes(std::span<const int64_t> tiles, int64_t afterMs,
                              int64_t upToMs) const;
  // Whether one sample in (afterMs, upToMs] changed a large part of the tiles at once.
  bool hasSuddenChange(std::span<const int64_t> tiles, int64_t afterMs, int64_t upToMs) const;
  // The samples in (afterMs, upToMs], in time order.
  std::span<const ChangeSample> window(int64_t afterMs, int64_t upToMs) const;

 private:
  size_t countAtOrBefore(int64_t timeMs) const;
};

}  // namespace halvard::sensitive_data
