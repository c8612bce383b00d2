/*
 * Answers when tiles changed and how a tile looked, from change samples that must be in time
 * order. Queries by time find their place with the binary search in countAtOrBefore and walk the
 * samples from there. Spans leave out afterMs and include upToMs, so two adjoining spans share no
 * sample.
 */
#include <halvard/sensitive_data/ChangeTimeline.h>

#include <algorithm>

namespace halvard::sensitive_data {

bool ChangeSample::isTileSet(int64_t tile) const {
  const size_t word = size_t(tile) / 64;
  return word < changedTiles.size() && (changedTiles[word] >> (tile % 64)) & 1u;
}

bool ChangeSample::hasChange(std::span<const int64_t> tiles) const {
  for (int64_t tile : tiles) {
    if (isEverything || isTileSet(tile)) return true;
  }
  return false;
}

std::optional<std::span<const uint8_t, 16>> ChangeSample::signature(int64_t tile) const {
  if (!signatures) return std::nullopt;
  const std::vector<uint8_t>& bytes = *signatures;
  size_t position;
  if (isEverything) {
    position = size_t(tile);
  } else {
    // Signatures are packed in the order of the sorted changedTileList, so a tile's place there is
    // its place in the bytes: with tiles 4, 9 and 30 changed, tile 9 has bytes 16 to 31.
    auto found = std::lower_bound(changedTileList.begin(), changedTileList.end(), tile);
    if (found == changedTileList.end() || *found != tile) return std::nullopt;
    position = size_t(found - changedTileList.begin());
  }
  if (tile < 0 || 16 * (position + 1) > bytes.size()) return std::nullopt;
  return std::span<const uint8_t, 16>(bytes.data() + 16 * position, 16);
}

size_t ChangeTimeline::countAtOrBefore(int64_t timeMs) const {
  size_t lo = 0;
  size_t hi = samples.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (timeMs < samples[mid].timeMs) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

std::optional<std::span<const uint8_t, 16>> ChangeTimeline::signature(int64_t tile,
                                                                      int64_t atMs) const {
  for (size_t n = countAtOrBefore(atMs); n > 0; --n) {
    const ChangeSample& sample = samples[n - 1];
    // The newest sample that changed the tile decides, even when it carries no signatures: an
    // older look would be out of date by then.
    if (sample.isEverything || sample.isTileSet(tile)) return sample.signature(tile);
  }
  return std::nullopt;
}

std::optional<ChangeTimeline::Span> ChangeTimeline::changes(std::span<const int64_t> tiles,
                                                            int64_t afterMs, int64_t upToMs) const {
  std::optional<Span> result;
  for (size_t i = countAtOrBefore(afterMs); i < samples.size() && samples[i].timeMs <= upToMs;
       ++i) {
    if (!samples[i].hasChange(tiles)) continue;
    if (!result) result = Span{samples[i].timeMs, samples[i].timeMs};
    result->lastMs = samples[i].timeMs;
  }
  return result;
}

bool ChangeTimeline::hasSuddenChange(std::span<const int64_t> tiles, int64_t afterMs,
                                     int64_t upToMs) const {
  const size_t c = tiles.size();
  // Half the tiles, rounded up, from 5 tiles on, else 3: 5 tiles need 3 and 8 need 4. With fewer
  // than 3 tiles the answer is false.
  const size_t needed = c >= 5 ? (c + 1) / 2 : 3;
  for (size_t i = countAtOrBefore(afterMs); i < samples.size() && samples[i].timeMs <= upToMs;
       ++i) {
    const ChangeSample& sample = samples[i];
    if (sample.isEverything) continue;
    size_t count = 0;
    for (int64_t tile : tiles) count += sample.isTileSet(tile) ? 1 : 0;
    if (count >= needed) return true;
  }
  return false;
}

std::span<const ChangeSample> ChangeTimeline::window(int64_t afterMs, int64_t upToMs) const {
  const size_t first = countAtOrBefore(afterMs);
  // The max keeps the length from wrapping below zero when upToMs lies before afterMs.
  const size_t end = std::max(first, countAtOrBefore(upToMs));
  return std::span<const ChangeSample>(samples.data() + first, end - first);
}

}  // namespace halvard::sensitive_data
