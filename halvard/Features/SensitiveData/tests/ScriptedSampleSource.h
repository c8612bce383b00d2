// ScriptedSampleSource: a chunk sample source that hands out a fixed list of samples, then ends
// or fails as told; for the chunk frame reader's tests.
#pragma once

#include <halvard/sensitive_data/ChunkFrames.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvard::sensitive_data::testing {

class ScriptedSampleSource : public ChunkSampleSource {
 public:
  explicit ScriptedSampleSource(std::vector<ChunkSample> samples,
                                std::optional<std::string> failure = std::nullopt)
      : samples_(std::move(samples)), failure_(std::move(failure)) {}

  std::optional<ChunkSample> next() override {
    if (next_ >= samples_.size()) {
      ended_ = true;
      return std::nullopt;
    }
    return samples_[next_++];
  }
  std::optional<std::string> failure() const override { return ended_ ? failure_ : std::nullopt; }
  size_t handedOut() const { return next_; }

 private:
  std::vector<ChunkSample> samples_;
  std::optional<std::string> failure_;
  size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace halvard::sensitive_data::testing
