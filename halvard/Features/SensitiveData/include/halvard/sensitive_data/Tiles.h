// TileGrid: the 32-pixel tiles and 8 vertical stripes of a frame, tile signatures of a frame's
// luma plane with its stripe row profiles, and the rule by which two signatures are alike.
#pragma once

#include <halvard/geometry/Rectangle.h>

#include <cstdint>
#include <vector>

namespace halvard::sensitive_data {

struct TileGrid {
  int64_t widthPx = 0;
  int64_t heightPx = 0;
  int64_t tilesX = 0;
  int64_t tilesY = 0;

  TileGrid() = default;
  TileGrid(int64_t width, int64_t height)
      : widthPx(width), heightPx(height), tilesX((width + 31) / 32), tilesY((height + 31) / 32) {}

  int64_t tileCount() const { return tilesX * tilesY; }
  int64_t blockColumns() const { return (widthPx + 7) / 8; }
  // Every tile the rectangle, clipped to the frame, touches, in tile order.
  std::vector<int64_t> tiles(const geometry::Rectangle& rect) const;
  // The stripe 0 to 7 holding x; clamped at both ends. Needs a width of at least 1.
  int64_t stripe(double x) const;
};

constexpr int kSignatureBytes = 16;
constexpr int kStripeCount = 8;

// Signatures (16 bytes per tile, tile order) and stripe profiles (8 × heightPx sums) of one frame.
// The caller owns the buffers, sized from the same grid: blockSums and blockStripes hold
// blockColumns() entries (blockStripes[bx] = stripe(8 × bx)), into tileCount() × 16 bytes,
// stripeProfiles 8 × heightPx. Signature positions of edge tiles without a block are not written.
void computeSignatures(const uint8_t* luma, int64_t rowBytes, const TileGrid& grid,
                       uint32_t* blockSums, const int64_t* blockStripes, uint8_t* into,
                       int32_t* stripeProfiles);

// Whether two 16-byte signatures of one tile are alike once each one's own mean is taken out.
bool signaturesAlike(const uint8_t* a, const uint8_t* b, int64_t threshold);

}  // namespace halvard::sensitive_data
