#pragma once
// MossFormer2: the noise-removal model's signal path: spectrum, log-mel features with deltas for
// the mask network, the mask applied to the spectrum, and windowed overlap-add back.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <platform/arrays/Array.h>
#include <vocalith/Stft.h>

namespace vocalith::mossformer2 {

class MossFormer2 {
 public:
  static constexpr int64_t kWindow = 576000;  // samples per window, 12 s at 48 kHz
  static constexpr int64_t kBatch = 6;
  static constexpr int64_t kFrames = 1496;
  static constexpr int64_t kBins = 961;

  // The mask network: features [n, 1496, 180] → mask [n, 1496, 961].
  using Masker = std::function<platform::arrays::Array(const platform::arrays::Array&)>;

  explicit MossFormer2(Masker masker);

  // Cleans 1 to 6 windows of 576000 samples; answers them one after another. Throws
  // notWindows(count:samples:) for another batch, maskNotFinite, or mlx. Calls never interleave.
  std::vector<float> enhance(const std::vector<std::vector<float>>& windows);

  // Kaldi-style log-mel energies with first and second deltas, from audio [n, 576000] already
  // scaled to the 16-bit range: [n, 1496, 180].
  platform::arrays::Array features(const platform::arrays::Array& audio) const;

  const platform::arrays::Array& melBanks() const { return melBanks_; }  // [1025, 60]
  const platform::arrays::Array& windowWeight() const { return windowWeight_; }
  const Stft& stft() const { return stft_; }

  static std::vector<float> hammingWindow();
  static std::vector<float> melBankValues();
  static platform::arrays::Array deltas(const platform::arrays::Array& x);  // along axis 1

 private:
  std::mutex queue_;  // stands for the model's serial queue: one enhancement at a time
  Masker masker_;
  Stft stft_;
  platform::arrays::Array windowWeight_;
  platform::arrays::Array melBanks_;
};

}  // namespace vocalith::mossformer2
