// ReadSchedule: which bands of a chunk's sampled frames are read, and when: dirty tiles, settled
// rows, waiting limits per stripe, read looks that stop re-reading toggling content, and the
// whole-frame, look-back and final reads.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/Tiles.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace halvard::sensitive_data {

// The bands of the due tile rows, each widened by two rows up and down, merged, top to bottom;
// the whole frame when they would cover more than 45 % of its height; none without a due row.
std::vector<geometry::Rectangle> readingBands(const std::vector<bool>& dueRows,
                                              const TileGrid& grid);

// The state of one chunk scan, on its decode worker alone.
class ReadSchedule {
 public:
  // Hands one band of the frame being read, at the frame's time, to the reader.
  using ReadBand = std::function<void(const geometry::Rectangle& band, int64_t timeMs)>;

  // `looks` is the chunk's reference signature buffer (16 bytes per tile), read at every use.
  ReadSchedule(const TileGrid& grid, const Options& options, const uint8_t* looks,
               std::vector<int64_t> tileStripes);

  void rememberReadLook(int64_t tile);
  bool wasReadLike(int64_t tile) const;
  // A tile took a new look at sample time t, among `changedCount` tiles changed then.
  void noteChangedTile(int64_t tile, int64_t t, int64_t changedCount);
  // Reads the due rows' bands with marking.
  void readDueTiles(int64_t t, bool isForced, const ReadBand& read);
  // The chunk's first sample without a lead-in frame: every tile dirty, the whole frame read.
  void wholeScreenRead(int64_t t, const ReadBand& read);
  // The chunk's first sample after a lead-in frame: every clean tile dirty, everything read.
  void forcedFirstRead(int64_t t, const ReadBand& read);
  // The previous sample's frame (at lastSampleMs), for the rows of `changedTiles` whose look of
  // the previous sample lasted one sample interval; without marking. The caller checks when it
  // applies.
  void lookBackRead(const std::vector<int64_t>& changedTiles, int64_t lastSampleMs,
                    const ReadBand& read);
  // The last sample's frame, with marking, for every row with a dirty tile or with a tile that
  // changed after the row was last read (one that went back to a look read before).
  void finalRead(int64_t t, const ReadBand& read);
  bool hasDirtyTile() const;

  std::vector<int64_t> tileChangedMs;
  std::array<int64_t, kStripeCount> stripeMaxDirtyMs;
  const std::vector<int64_t>& dirtySinceMs() const { return dirtySinceMs_; }
  const std::vector<int64_t>& rowReadMs() const { return rowReadMs_; }

 private:
  void readBands(const std::vector<bool>& dueRows, int64_t t, bool isMarking, const ReadBand& read);
  bool alike(const uint8_t* a, const uint8_t* b) const;

  const TileGrid& grid_;
  const Options& options_;
  const uint8_t* looks_;
  std::vector<int64_t> tileStripes_;
  std::vector<int64_t> dirtySinceMs_;
  std::vector<int64_t> rowChangedMs_;
  std::vector<int64_t> rowReadMs_;
  std::vector<std::array<uint8_t, 32>> readLooks_;  // latest, then the one before
  std::vector<uint8_t> readLookCount_;
};

}  // namespace halvard::sensitive_data
