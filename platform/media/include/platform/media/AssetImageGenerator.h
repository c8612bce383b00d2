// AssetImageGenerator: single frames of an asset's first video track as BGRA bitmaps, upright
// and scaled down to a maximum size, at a requested time.
#pragma once

#include <memory>

#include <platform/image/Bitmap.h>

#include "platform/media/Asset.h"
#include "platform/media/AssetTrack.h"
#include "platform/media/MediaTime.h"

namespace platform::media {

// Which frame answers a request for time t.
enum class ImageTimeTolerance {
  kExact = 1,  // the frame showing at t: the last one starting at or before t, if t lies
               // before its end (none past the last frame's end)
  kAtOrAfter,  // the first frame whose time is at least t
};

// Opens the asset's input on the first request and keeps it for later ones; one caller at a
// time. Every request seeks to the key frame at or before t and decodes forward.
class AssetImageGenerator {
 public:
  explicit AssetImageGenerator(std::shared_ptr<Asset> asset);
  ~AssetImageGenerator();
  AssetImageGenerator(const AssetImageGenerator&) = delete;
  AssetImageGenerator& operator=(const AssetImageGenerator&) = delete;

  // Whether the track's display matrix is applied (default true).
  void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
  // The image is scaled to fit within this size, its aspect kept, never enlarged; a side of 0
  // or less, or one that is not finite, sets no bound (the default: the track's own size).
  void setMaximumSize(Size size) { maximumSize_ = size; }
  // How many threads the decoder runs, taken when the input opens (at the first request): 1
  // decodes on the calling thread; 0, the default, lets the decoder choose (one more than the
  // cores, at most 16).
  void setDecoderThreadCount(int count) { decoderThreads_ = count; }

  // The frame for `time` under `tolerance`. Throws PlatformError: the asset has no video track,
  // cannot be read or decoded, or has no such frame ("media", kCodeInvalidArgument).
  image::Bitmap copyImage(const MediaTime& time, ImageTimeTolerance tolerance);

 private:
  struct Input;
  std::shared_ptr<Asset> asset_;
  bool appliesTransform_ = true;
  Size maximumSize_;
  int decoderThreads_ = 0;
  std::unique_ptr<Input> input_;
};

}  // namespace platform::media
