// GifStreamEncoder: writes a sequence of frames as an animated GIF, coding only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gif_encoder/Float3.h"
#include "gif_encoder/GifEncodingSettings.h"
#include "gif_encoder/GifEncodingStats.h"
#include "gif_encoder/GifFramePixels.h"
#include "gif_encoder/GifOutput.h"
#include "gif_encoder/GifWriter.h"
#include "gif_encoder/LzwEncoder.h"
#include "gif_encoder/Palette.h"
#include "gif_encoder/PixelMapper.h"

namespace halvard::gif {

class ParallelLoop;

// One encoder per output file, used by one thread at a time. Calling order: construct, add() with
// strictly increasing frame indices (gaps allowed; delays follow the indices), finish() once.
// Frame p is shown from p / framesPerSecond seconds. Every frame after the first codes only the
// rectangle that changed visibly; a frame that changes nothing is dropped and the frame before it
// lasts longer. A frame that would last longer than a GIF delay can say (655.35 s) is followed by
// frames that change nothing and carry the rest of its time. The output is the same for any
// number of threads.
class GifStreamEncoder {
 public:
  // The slowest frame rate: a frame then lasts 655.35 s, the longest a GIF delay says. Below it
  // every frame would need frames that change nothing to carry its time, without bound.
  static constexpr double kMinimumFramesPerSecond = 100.0 / 65535.0;

  // Throws GifEncoderError before any work when framesPerSecond is not a finite number of at
  // least kMinimumFramesPerSecond, the size is outside 1..65535, or the palette has no colours or
  // more than 255. Writes nothing
  // to output. loop == nullptr uses ParallelLoop::shared(). output and loop must outlive the
  // encoder.
  GifStreamEncoder(int width, int height, double framesPerSecond,
                   std::shared_ptr<const Palette> palette, const GifEncodingSettings& settings,
                   bool loops, GifOutput& output, ParallelLoop* loop = nullptr);
  ~GifStreamEncoder();

  // REQUIRES: frame size equal to the encoder's, frameIndex above every earlier one (a violation
  // stops the process). Throws what output throws; the encoder is unusable afterwards. The frame
  // memory is only read during the call.
  void add(const GifFramePixels& frame, int64_t frameIndex);
  // The last coded frame lasts until max(endFrameIndex, last index + 1). Writes the trailer.
  GifEncodingStats finish(int64_t endFrameIndex);

  const GifEncodingStats& stats() const { return stats_; }

 private:
  struct Rect {
    int minX, maxX, minY, maxY;
  };
  struct LabCacheEntry {
    int32_t key = -1;  // 0xRRGGBB, -1 empty
    Float3 lab;
  };
  static constexpr int kLabCacheShift = 22;
  static constexpr size_t kLabCacheSize = size_t{1} << (32 - kLabCacheShift);
  struct PendingFrame {
    int left, top, width, height;
    int64_t frameIndex;
    bool usesTransparency;
    std::vector<uint8_t> data;
  };

  // Refuses what the encoder cannot turn into a sound GIF; returns width.
  static int checkedWidth(int width, int height, double framesPerSecond, const Palette* palette);
  std::optional<Rect> mapChangedPixels(const GifFramePixels& frame, bool isFirst);
  void compress(std::span<uint8_t> indices, const Rect& rect, bool isFirst,
                std::vector<uint8_t>& out);
  void flushPending(int64_t until);
  int64_t delayCentiseconds(int64_t from, int64_t until) const;

  int width_;
  int height_;
  double framesPerSecond_;
  std::shared_ptr<const Palette> palette_;
  ParallelLoop* loop_;
  std::unique_ptr<PixelMapper> mapper_;
  GifEncodingSettings settings_;
  GifOutput& output_;
  GifWriter writer_;
  LzwEncoder lzw_;
  GifEncodingStats stats_;

  std::vector<uint8_t> canvas_;   // index each pixel shows once the frames so far are displayed
  std::vector<uint8_t> desired_;  // this frame: index to write, or 255 to leave as shown
  std::vector<Float3> labs_;      // this frame's exact colours
  std::vector<Float3> previousLabs_;
  std::vector<int32_t> lastStillRedraw_;  // frame number of the last repaint of a still pixel
  int32_t frameNumber_ = 0;
  bool hasDrawnFirstFrame_ = false;
  int64_t lastFrameIndex_ = -1;
  int bandCount_;
  int bandHeight_;
  std::vector<Rect> bandBounds_;
  std::vector<LabCacheEntry> labCache_;  // per band: recent sRGB to OkLab conversions
  std::optional<PendingFrame> pending_;
  std::vector<uint8_t> unchangedFrameData_;  // image data of a 1x1 frame that leaves all as shown
};

}  // namespace halvard::gif
