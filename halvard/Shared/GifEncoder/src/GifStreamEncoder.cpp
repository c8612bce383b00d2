/*
 * Maps each frame to palette indices, marks pixels that may stay as shown with the transparent
 * index, and LZW-codes the bounding rectangle of the rest. canvas_ mirrors what a viewer displays
 * and is what the next frame is compared with, so it must follow the indices really coded. A coded
 * frame waits in pending_ until the next coded frame or finish() fixes its end, because its delay
 * precedes its image data in the file. Mapping and error budgets run in parallel bands that write
 * disjoint rows; the LZW coding is sequential.
 */
#include "gif_encoder/GifStreamEncoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gif_encoder/ColorMath.h"
#include "gif_encoder/GifEncoderError.h"
#include "gif_encoder/NearestColorTable.h"
#include "gif_encoder/ParallelLoop.h"

namespace halvard::gif {

namespace {

constexpr int kMaxBands = 32;
constexpr uint8_t kTransparent = GifWriter::kTransparentIndex;
constexpr int64_t kMaxDelayCentiseconds = 65535;  // the GIF delay field holds 16 bits

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "GifStreamEncoder: %s\n", what);
  std::abort();
}

}  // namespace

// Runs as the initialiser of width_, the first member, so bad arguments throw before the palette
// is dereferenced and before any buffer is allocated. A null palette is reported as one with 0
// colours.
int GifStreamEncoder::checkedWidth(int width, int height, double framesPerSecond,
                                   const Palette* palette) {
  if (!std::isfinite(framesPerSecond) || !(framesPerSecond >= kMinimumFramesPerSecond)) {
    throw GifEncoderError::invalidFrameRate(framesPerSecond);
  }
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    throw GifEncoderError::invalidSize(width, height);
  }
  const int colors = palette ? palette->count() : 0;
  if (colors < 1 || colors > 255) throw GifEncoderError::invalidPalette(colors);
  return width;
}

// Members are initialised in declaration order: palette_ takes over the argument before writer_
// reads *palette_, and the moved-from parameter must not be used after that.
GifStreamEncoder::GifStreamEncoder(int width, int height, double framesPerSecond,
                                   std::shared_ptr<const Palette> palette,
                                   const GifEncodingSettings& settings, bool loops,
                                   GifOutput& output, ParallelLoop* loop)
    : width_(checkedWidth(width, height, framesPerSecond, palette.get())),
      height_(height),
      framesPerSecond_(framesPerSecond),
      palette_(std::move(palette)),
      loop_(loop ? loop : &ParallelLoop::shared()),
      settings_(settings),
      output_(output),
      writer_(width, height, *palette_, loops) {
  auto table = std::make_shared<const NearestColorTable>(*palette_, loop_);
  mapper_ = std::make_unique<PixelMapper>(palette_, std::move(table), settings_.dither);
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  canvas_.resize(pixels);
  desired_.resize(pixels);
  labs_.resize(pixels);
  previousLabs_.resize(pixels);
  // The frame before the current one has number 0 or more, so -2 never counts as a repaint in the
  // previous frame.
  lastStillRedraw_.assign(pixels, -2);
  bandCount_ = std::min(std::max(height_, 1), kMaxBands);
  // Rounded up so the bands cover every row. A height of 100 gives 32 bands of 4 rows: bands 0 to
  // 24 do the work and the other 7 find no rows.
  bandHeight_ = (height_ + bandCount_ - 1) / bandCount_;
  bandBounds_.resize(bandCount_);
  labCache_.resize(static_cast<size_t>(bandCount_) * kLabCacheSize);

  // A 1x1 frame of the transparent index: shows nothing new, only carries a delay.
  uint8_t transparent[1] = {kTransparent};
  lzw_.encode(transparent, nullptr, unchangedFrameData_);
}

GifStreamEncoder::~GifStreamEncoder() = default;

void GifStreamEncoder::add(const GifFramePixels& frame, int64_t frameIndex) {
  if (frame.width != width_ || frame.height != height_) fatal("frame size differs from the GIF's");
  if (frameIndex <= lastFrameIndex_) fatal("frame indices must increase");
  lastFrameIndex_ = frameIndex;
  const bool isFirst = !hasDrawnFirstFrame_;
  // The old colours become previousLabs_ without a copy, and mapping then overwrites all of labs_.
  // This happens for dropped frames too, so a pixel counts as still relative to the last frame
  // passed in, not the last one written.
  std::swap(labs_, previousLabs_);
  if (frameNumber_ == INT32_MAX) fatal("too many frames");
  ++frameNumber_;

  const std::optional<Rect> changed = mapChangedPixels(frame, isFirst);
  // pending_ stays in place, so the earlier frame's delay grows to cover this one. The first frame
  // never returns here, because all its pixels are marked as changed.
  if (!changed) return;
  hasDrawnFirstFrame_ = true;
  const Rect rect = *changed;
  const int left = rect.minX, top = rect.minY;
  const int rectWidth = rect.maxX - rect.minX + 1;
  const int rectHeight = rect.maxY - rect.minY + 1;

  std::vector<uint8_t> indices(static_cast<size_t>(rectWidth) * rectHeight);
  for (int r = 0; r < rectHeight; ++r) {
    const uint8_t* row = &desired_[static_cast<size_t>(top + r) * width_ + left];
    std::copy_n(row, rectWidth, &indices[static_cast<size_t>(r) * rectWidth]);
  }
  std::vector<uint8_t> data;
  data.reserve(indices.size() / 2);
  compress(indices, rect, isFirst, data);

  // What the GIF shows once this frame is displayed.
  bool anyOpaque = false;
  bool anyTransparent = false;
  for (int r = 0; r < rectHeight; ++r) {
    for (int c = 0; c < rectWidth; ++c) {
      // Read from indices rather than desired_, since the lossy coder may have replaced entries; a
      // canvas built from desired_ would drift away from what the GIF shows.
      const uint8_t index = indices[static_cast<size_t>(r) * rectWidth + c];
      if (index == kTransparent) {
        anyTransparent = true;
        continue;
      }
      anyOpaque = true;
      const size_t p = static_cast<size_t>(top + r) * width_ + (left + c);
      canvas_[p] = index;
      // The colour did not change, yet the pixel was painted again. compress() reads this mark in
      // the next frame to tighten the pixel's budget.
      if (!isFirst && labs_[p] == previousLabs_[p]) lastStillRedraw_[p] = frameNumber_;
    }
  }
  if (!isFirst && !anyOpaque) return;  // the lossy coder left everything as shown
  const bool usesTransparency = !isFirst && anyTransparent;

  // This frame's index is where the waiting frame ends, so that one must go out before pending_ is
  // replaced.
  flushPending(frameIndex);
  pending_ =
      PendingFrame{left, top, rectWidth, rectHeight, frameIndex, usesTransparency, std::move(data)};
}

std::optional<GifStreamEncoder::Rect> GifStreamEncoder::mapChangedPixels(
    const GifFramePixels& frame, bool isFirst) {
  const float keepSquared = settings_.keepDistance * settings_.keepDistance;
  const Float3* paletteLab = palette_->oklab();
  const int bytesPerPixel = frame.bytesPerPixel();
  const int red = frame.redOffset();
  const int blue = frame.blueOffset();

  loop_->run(bandCount_, [&](int band) {
    // Inverted bounds are neutral for min and max: a band without changes leaves the merged
    // rectangle as it is, and if all bands are like that, maxX stays below minX and the frame is
    // reported as unchanged.
    Rect bounds{INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    const int yEnd = std::min((band + 1) * bandHeight_, height_);
    // Screen content has few distinct colours: remember recent conversions (same bits).
    LabCacheEntry* cache = &labCache_[static_cast<size_t>(band) * kLabCacheSize];
    for (int y = band * bandHeight_; y < yEnd; ++y) {
      const uint8_t* px = frame.base + static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow;
      const size_t rowStart = static_cast<size_t>(y) * width_;
      for (int x = 0; x < width_; ++x, px += bytesPerPixel) {
        const uint8_t r = px[red], g = px[1], b = px[blue];
        const int32_t key = (r << 16) | (g << 8) | b;
        // The top 10 bits of the 32-bit product choose one of the band's 1024 slots. Colours that
        // share a slot just replace each other, as the full key is checked. Entries stay valid
        // across frames because a conversion depends on the colour alone, and no lock is needed
        // because each band has its own slots.
        LabCacheEntry& entry = cache[(static_cast<uint32_t>(key) * 0x9E3779B1u) >> kLabCacheShift];
        if (entry.key != key) {
          entry.key = key;
          entry.lab = ColorMath::oklab(r, g, b);
        }
        const Float3 lab = entry.lab;
        const size_t p = rowStart + x;
        labs_[p] = lab;
        const uint8_t index = mapper_->map(r, g, b, x, y, lab);
        if (!isFirst) {
          const uint8_t shown = canvas_[p];
          // Compares squares to spare the root: a keepDistance of 0.015 gives a limit of 0.000225.
          // Pixels that pass are left out of the bounds, which is what keeps the coded rectangle
          // small.
          if (index == shown || ColorMath::distanceSquared(paletteLab[shown], lab) <= keepSquared) {
            desired_[p] = kTransparent;
            continue;
          }
        }
        desired_[p] = index;
        bounds.minX = std::min(bounds.minX, x);
        bounds.maxX = std::max(bounds.maxX, x);
        bounds.minY = std::min(bounds.minY, y);
        bounds.maxY = std::max(bounds.maxY, y);
      }
    }
    bandBounds_[band] = bounds;
  });

  Rect all{INT_MAX, INT_MIN, INT_MAX, INT_MIN};
  for (const Rect& b : bandBounds_) {
    all.minX = std::min(all.minX, b.minX);
    all.maxX = std::max(all.maxX, b.maxX);
    all.minY = std::min(all.minY, b.minY);
    all.maxY = std::max(all.maxY, b.maxY);
  }
  if (all.maxX < all.minX) return std::nullopt;
  return all;
}

// Gives each pixel of the rectangle an error budget for the lossy coder: small on flat areas,
// where errors are easy to see, and larger in texture. It must run before add() updates canvas_,
// which here still holds what the previous frames left on display.
void GifStreamEncoder::compress(std::span<uint8_t> indices, const Rect& rect, bool isFirst,
                                std::vector<uint8_t>& out) {
  // Written as a negation so that NaN also selects lossless coding.
  if (!(settings_.lossyDistance > 0)) {
    lzw_.encode(indices, nullptr, out);
    return;
  }
  const int left = rect.minX, top = rect.minY;
  const int rectWidth = rect.maxX - rect.minX + 1;
  const int rectHeight = rect.maxY - rect.minY + 1;
  const size_t count = static_cast<size_t>(rectWidth) * rectHeight;
  // Capped so that span cannot be negative: distances of 0.02 and 0.025 give flat = 0.02 and span
  // = 0.
  const float flat = std::min(settings_.lossyDistance, settings_.lossyFlatDistance);
  const float span = settings_.lossyDistance - flat;
  const float contrast = settings_.lossyTextureContrast;
  const float keep = settings_.keepDistance;
  const Float3* paletteLab = palette_->oklab();

  std::vector<Float3> targetLab(count);
  std::vector<Float3> shownLab(count);
  std::vector<float> budgetSquared(count);
  const int bands = std::min(rectHeight, kMaxBands);
  const int rowsPerBand = (rectHeight + bands - 1) / bands;
  loop_->run(bands, [&](int band) {
    const int rEnd = std::min((band + 1) * rowsPerBand, rectHeight);
    for (int r = band * rowsPerBand; r < rEnd; ++r) {
      const int y = top + r;
      for (int c = 0; c < rectWidth; ++c) {
        const int x = left + c;
        const size_t p = static_cast<size_t>(y) * width_ + x;
        const size_t q = static_cast<size_t>(r) * rectWidth + c;
        targetLab[q] = labs_[p];
        shownLab[q] = paletteLab[canvas_[p]];
        const float centre = labs_[p].x;
        // Neighbours come from the whole frame, even outside the rectangle or in another band,
        // which works because labs_ is only read here. At the frame's border the pixel stands in
        // for its missing neighbour and adds no contrast.
        const float up = y > 0 ? labs_[p - width_].x : centre;
        const float down = y + 1 < height_ ? labs_[p + width_].x : centre;
        const float leftL = x > 0 ? labs_[p - 1].x : centre;
        const float rightL = x + 1 < width_ ? labs_[p + 1].x : centre;
        const float vertical = std::max({up, centre, down}) - std::min({up, centre, down});
        const float horizontal =
            std::max({leftL, centre, rightL}) - std::min({leftL, centre, rightL});
        // Taking the smaller contrast makes a straight edge, strong in one direction only, count
        // as flat. With the balanced preset, contrasts of 0.04 and 0.3 give t = 0.5 and a budget
        // of 0.025 + 0.5 * 0.125 = 0.0875.
        const float t = std::min(vertical, horizontal) / contrast;
        float budget = t < 1 ? flat + t * span : flat + span;
        // A still pixel repainted in the previous frame may now be replaced only within
        // keepDistance. Next time mapChangedPixels() finds either the mapped index or a colour
        // close enough to keep, so an unchanged pixel is not repainted frame after frame.
        if (!isFirst && lastStillRedraw_[p] == frameNumber_ - 1 && labs_[p] == previousLabs_[p]) {
          budget = std::min(keep, budget);
        }
        budgetSquared[q] = budget * budget;
      }
    }
  });

  const LzwTolerance tolerance{targetLab.data(), shownLab.data(), paletteLab, budgetSquared.data(),
                               !isFirst};
  lzw_.encode(indices, &tolerance, out);
}

// Rounds both moments on the common time line and subtracts, so rounding errors do not add up. At
// 30 frames per second, indices 0 to 3 fall at 0, 3, 7 and 10, giving delays of 3, 4 and 3.
int64_t GifStreamEncoder::delayCentiseconds(int64_t from, int64_t until) const {
  const auto rounded = [this](int64_t index) {
    return static_cast<int64_t>(
        std::llround(static_cast<double>(index) * 100.0 / framesPerSecond_));
  };
  return rounded(until) - rounded(from);
}

void GifStreamEncoder::flushPending(int64_t until) {
  if (!pending_) return;
  PendingFrame frame = std::move(*pending_);
  pending_.reset();

  // A delay beyond the 16-bit field is spread evenly over the frame and as many following
  // frames that change nothing as it takes, so the total time stays exact.
  const int64_t delay = delayCentiseconds(frame.frameIndex, until);
  // Division rounded up, but at least 1 so that a delay of 0 still writes the frame. A delay of
  // 131071 needs 3 parts with share 43690 and extra 1, written as 43691, 43690 and 43690.
  const int64_t parts =
      std::max<int64_t>(1, (delay + kMaxDelayCentiseconds - 1) / kMaxDelayCentiseconds);
  const int64_t share = delay / parts;
  const int64_t extra = delay % parts;
  writer_.appendFrame(frame.left, frame.top, frame.width, frame.height, share + (extra > 0 ? 1 : 0),
                      frame.usesTransparency, frame.data);
  for (int64_t part = 1; part < parts; ++part) {
    writer_.appendFrame(0, 0, 1, 1, share + (part < extra ? 1 : 0), true, unchangedFrameData_);
  }
  stats_.writtenFrameCount += parts;
  const std::vector<uint8_t> bytes = writer_.drain();
  output_.write(bytes);
  stats_.bytes += static_cast<int64_t>(bytes.size());
}

GifEncodingStats GifStreamEncoder::finish(int64_t endFrameIndex) {
  // The last frame gets at least one index step, even when endFrameIndex is too small. If no frame
  // was added, nothing is pending and only the bytes still held by writer_ and the trailer go out.
  flushPending(std::max(endFrameIndex, lastFrameIndex_ + 1));
  const std::vector<uint8_t> bytes = writer_.finish();
  output_.write(bytes);
  stats_.bytes += static_cast<int64_t>(bytes.size());
  return stats_;
}

}  // namespace halvard::gif
