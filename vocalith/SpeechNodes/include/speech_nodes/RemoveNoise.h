#pragma once
// RemoveNoise: the audio-graph node that cleans a take in 12 s windows cut every 6 s, cleaned
// six at a time and crossfaded back together.

#include <cstdint>
#include <memory>
#include <vector>

#include <audio_chain/PCMBuffer.h>

namespace speech_nodes {

// What the node needs of its noise-removal model.
class NoiseRemovalModel {
 public:
  static constexpr int64_t kWindow = 576000;  // samples per window, 12 s at 48 kHz
  static constexpr int64_t kBatch = 6;        // most windows per call

  virtual ~NoiseRemovalModel() = default;
  // Cleans 1 to kBatch windows of kWindow samples; answers them one after another.
  virtual std::vector<float> enhance(const std::vector<std::vector<float>>& windows) = 0;
};

class RemoveNoise {
 public:
  using Item = audio_chain::PCMBuffer;
  static constexpr int64_t kStep = NoiseRemovalModel::kWindow / 2;

  explicit RemoveNoise(std::shared_ptr<NoiseRemovalModel> model) : model_(std::move(model)) {}

  // Takes a 48 kHz buffer (else AudioChainError::wrongSampleRate) and answers the cleaned samples
  // no later window can change, as one stereo buffer with equal channels, or nothing.
  std::vector<Item> push(Item buffer);
  // Cleans the pending windows and a last window over the stream's end; answers the rest.
  std::vector<Item> flush();

 private:
  struct Window {
    int64_t start;
    std::vector<float> samples;
  };

  void enhance();
  void place(const std::vector<float>& samples, int64_t start);
  std::vector<Item> give(int64_t count);

  std::shared_ptr<NoiseRemovalModel> model_;
  std::vector<float> take_;  // take_[0] is sample base_
  int64_t base_ = 0;
  int64_t nextCut_ = 0;
  std::vector<Window> windows_;
  std::vector<float> placed_;  // placed_[0] is sample given_
  int64_t given_ = 0;
};

}  // namespace speech_nodes
