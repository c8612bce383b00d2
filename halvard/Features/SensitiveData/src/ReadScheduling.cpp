/*
 * Decides when rows of 32-pixel screen tiles are read again as the tiles change, and hands each
 * resulting band to a callback. Noted changes mark tiles dirty; the read methods turn dirty or
 * changed tiles into due rows, and those rows into bands. A marking read clears its tiles and
 * remembers their looks, so a small change back to a remembered look needs no new read. Times are
 * milliseconds on one clock, and -1 as a dirty time means clean.
 */
#include <halvard/sensitive_data/ReadScheduling.h>

#include <algorithm>
#include <cstring>

namespace halvard::sensitive_data {

using geometry::Rectangle;

namespace {
// Far enough back that a row counts as never read, yet t - kLongAgo still fits in int64_t, where
// INT64_MIN would overflow.
constexpr int64_t kLongAgo = -(int64_t(1) << 62);
}

// Widens each due row by two rows on both sides and merges what touches. Due row 5 gives rows 3 to
// 7: y 96, height 160. The last row may be cut short by the frame's bottom.
std::vector<Rectangle> readingBands(const std::vector<bool>& dueRows, const TileGrid& grid) {
  const int64_t rows = grid.tilesY;
  std::vector<bool> widened(size_t(std::max<int64_t>(rows, 0)), false);
  for (int64_t k = 0; k < rows && k < int64_t(dueRows.size()); ++k) {
    if (!dueRows[size_t(k)]) continue;
    for (int64_t r = std::max<int64_t>(0, k - 2); r <= std::min(k + 2, rows - 1); ++r) {
      widened[size_t(r)] = true;
    }
  }
  std::vector<Rectangle> bands;
  double total = 0;
  for (int64_t a = 0; a < rows;) {
    if (!widened[size_t(a)]) {
      ++a;
      continue;
    }
    int64_t b = a;
    while (b + 1 < rows && widened[size_t(b + 1)]) ++b;
    const double height = double(std::min(32 * (b + 1), grid.heightPx) - 32 * a);
    bands.emplace_back(0, double(32 * a), double(grid.widthPx), height);
    total += height;
    a = b + 1;
  }
  // At 1080 pixels high the limit is 486: 15 rows (480) stay bands, 16 full rows (512) become one
  // whole-frame read.
  if (total > 0.45 * double(grid.heightPx)) {
    return {Rectangle(0, 0, double(grid.widthPx), double(grid.heightPx))};
  }
  return bands;
}

// looks is kept as a pointer, so its buffer must outlive this object. tileStripes needs an entry
// for each tile, as it is indexed without a check.
ReadSchedule::ReadSchedule(const TileGrid& grid, const Options& options, const uint8_t* looks,
                           std::vector<int64_t> tileStripes)
    : tileChangedMs(size_t(grid.tileCount()), kLongAgo),
      grid_(grid),
      options_(options),
      looks_(looks),
      tileStripes_(std::move(tileStripes)),
      dirtySinceMs_(size_t(grid.tileCount()), -1),
      rowChangedMs_(size_t(grid.tilesY), 0),
      rowReadMs_(size_t(grid.tilesY), kLongAgo),
      readLooks_(size_t(grid.tileCount())),
      readLookCount_(size_t(grid.tileCount()), 0) {
  stripeMaxDirtyMs.fill(options.maxDirtyMs);
}

bool ReadSchedule::alike(const uint8_t* a, const uint8_t* b) const {
  return signaturesAlike(a, b, options_.changeThreshold);
}

void ReadSchedule::rememberReadLook(int64_t tile) {
  const uint8_t* look = looks_ + kSignatureBytes * tile;
  auto& saved = readLooks_[size_t(tile)];
  uint8_t& count = readLookCount_[size_t(tile)];
  // Only the newest look is compared, so reads of A, B, A end with A in front and B behind it.
  if (count > 0 && alike(look, saved.data())) return;
  std::memcpy(saved.data() + 16, saved.data(), 16);
  std::memcpy(saved.data(), look, 16);
  count = count == 0 ? 1 : 2;
}

bool ReadSchedule::wasReadLike(int64_t tile) const {
  const uint8_t count = readLookCount_[size_t(tile)];
  if (count == 0) return false;
  const uint8_t* look = looks_ + kSignatureBytes * tile;
  const auto& saved = readLooks_[size_t(tile)];
  return alike(look, saved.data()) || (count == 2 && alike(look, saved.data() + 16));
}

void ReadSchedule::noteChangedTile(int64_t tile, int64_t t, int64_t changedCount) {
  // Returning early leaves the row's change time alone, so such a change does not put off the
  // row's settling.
  if (changedCount <= 8 && wasReadLike(tile)) {
    dirtySinceMs_[size_t(tile)] = -1;
    return;
  }
  rowChangedMs_[size_t(tile / grid_.tilesX)] = t;
  // Keeps the first change time: a tile that goes on changing still reaches its stripe's limit.
  if (dirtySinceMs_[size_t(tile)] == -1) dirtySinceMs_[size_t(tile)] = t;
}

void ReadSchedule::readBands(const std::vector<bool>& dueRows, int64_t t, bool isMarking,
                             const ReadBand& read) {
  for (const Rectangle& band : readingBands(dueRows, grid_)) {
    const int64_t first = int64_t(band.minY()) / 32;
    const int64_t end = std::min((int64_t(band.maxY()) + 31) / 32, grid_.tilesY);
    for (int64_t row = first; row < end; ++row) {
      rowReadMs_[size_t(row)] = t;
      // Without marking, the rows count as read at t, but their tiles stay dirty and no look is
      // saved.
      if (!isMarking) continue;
      for (int64_t tile = row * grid_.tilesX; tile < (row + 1) * grid_.tilesX; ++tile) {
        dirtySinceMs_[size_t(tile)] = -1;
        rememberReadLook(tile);
      }
    }
    read(band, t);
  }
}

// One qualifying dirty tile makes its whole row due: either the row is quiet and was not read too
// recently, or the tile has been dirty for its stripe's limit, even if the row never settles.
void ReadSchedule::readDueTiles(int64_t t, bool isForced, const ReadBand& read) {
  std::vector<bool> due(size_t(grid_.tilesY), false);
  bool any = false;
  for (int64_t tile = 0; tile < grid_.tileCount(); ++tile) {
    const int64_t since = dirtySinceMs_[size_t(tile)];
    if (since == -1) continue;
    const int64_t row = tile / grid_.tilesX;
    const bool settled = t - rowChangedMs_[size_t(row)] >= options_.settleMs &&
                         t - rowReadMs_[size_t(row)] >= options_.minRereadMs;
    const bool waited = t - since >= stripeMaxDirtyMs[size_t(tileStripes_[size_t(tile)])];
    if (isForced || settled || waited) {
      due[size_t(row)] = true;
      any = true;
    }
  }
  if (any) readBands(due, t, true, read);
}

void ReadSchedule::wholeScreenRead(int64_t t, const ReadBand& read) {
  std::fill(rowChangedMs_.begin(), rowChangedMs_.end(), t);
  std::fill(dirtySinceMs_.begin(), dirtySinceMs_.end(), t);
  readDueTiles(t, true, read);
}

void ReadSchedule::forcedFirstRead(int64_t t, const ReadBand& read) {
  for (int64_t& since : dirtySinceMs_) {
    if (since == -1) since = t;
  }
  readDueTiles(t, true, read);
}

// Reads at the last sample's time, not the current one, and only rows with a tile that changed
// exactly then and that were last read earlier.
void ReadSchedule::lookBackRead(const std::vector<int64_t>& changedTiles, int64_t lastSampleMs,
                                const ReadBand& read) {
  std::vector<bool> due(size_t(grid_.tilesY), false);
  bool any = false;
  for (int64_t tile : changedTiles) {
    const int64_t row = tile / grid_.tilesX;
    if (tileChangedMs[size_t(tile)] == lastSampleMs && rowReadMs_[size_t(row)] < lastSampleMs) {
      due[size_t(row)] = true;
      any = true;
    }
  }
  if (any) readBands(due, lastSampleMs, false, read);
}

void ReadSchedule::finalRead(int64_t t, const ReadBand& read) {
  std::vector<bool> due(size_t(grid_.tilesY), false);
  bool any = false;
  for (int64_t tile = 0; tile < grid_.tileCount(); ++tile) {
    const int64_t row = tile / grid_.tilesX;
    // A tile back at a look read before is clean, but no read has shown the row since it
    // changed: whatever went away with that change is still seen there.
    if (dirtySinceMs_[size_t(tile)] != -1 ||
        tileChangedMs[size_t(tile)] > rowReadMs_[size_t(row)]) {
      due[size_t(row)] = true;
      any = true;
    }
  }
  if (any) readBands(due, t, true, read);
}

bool ReadSchedule::hasDirtyTile() const {
  return std::any_of(dirtySinceMs_.begin(), dirtySinceMs_.end(),
                     [](int64_t since) { return since != -1; });
}

}  // namespace halvard::sensitive_data
