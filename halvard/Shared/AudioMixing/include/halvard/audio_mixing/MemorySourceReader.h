// MemorySourceReader: plays a short source decoded into memory beforehand.
#pragma once

#include <memory>
#include <vector>

#include "halvard/audio_mixing/MixSourceReader.h"

namespace halvard::audio_mixing {

// Both channels of a whole source, shared by every reader of it (never changed once made).
struct DecodedSamples {
  std::vector<float> left;
  std::vector<float> right;
};

class MemorySourceReader final : public MixSourceReader {
 public:
  // Starts at frame `position` (may lie past the end; negative counts as 0).
  MemorySourceReader(std::shared_ptr<const DecodedSamples> samples, int64_t position);

  void read(float* left, float* right, int64_t count) override;
  std::optional<std::string> failure() const override { return std::nullopt; }
  int64_t position() const noexcept { return position_; }

 private:
  std::shared_ptr<const DecodedSamples> samples_;
  int64_t position_;
};

}  // namespace halvard::audio_mixing
