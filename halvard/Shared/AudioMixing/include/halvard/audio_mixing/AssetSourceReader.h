// AssetSourceReader: decodes a source file as it goes, at 48 kHz stereo, from a start time on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>

#include "halvard/audio_mixing/MixSourceReader.h"

namespace halvard::audio_mixing {

// Runs forward only. The first frame delivered is the source's frame at the start time, also
// when the decoder's first buffer begins earlier (it is trimmed) or later (silence goes first).
class AssetSourceReader final : public MixSourceReader {
 public:
  // Throws MixError::unreadable with `path` and the reason: "no audio track", the reader's
  // error, or "the decoder would not start".
  AssetSourceReader(std::shared_ptr<platform::media::Asset> asset, std::string path,
                    double startSeconds);
  ~AssetSourceReader() override;

  void read(float* left, float* right, int64_t count) override;
  std::optional<std::string> failure() const override { return failure_; }
  double startSeconds() const noexcept { return startSeconds_; }

 private:
  // False at the end (or after a failure).
  bool fillPending();

  std::unique_ptr<platform::media::AssetReader> reader_;
  std::string path_;
  double startSeconds_;
  std::vector<float> pending_;  // interleaved left, right
  int64_t pendingOffset_ = 0;   // frames of pending_ delivered
  bool hasPlacedStart_ = false;
  bool isFinished_ = false;
  std::optional<std::string> failure_;
};

}  // namespace halvard::audio_mixing
