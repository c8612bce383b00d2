#pragma once
// MossFormer2: the noise-removal model's signal path: spectrum, log-mel features with deltas for
// the mask network, the mask applied to the spectrum, and windowed overlap-add back.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <platform/arrays/Array.h>
#include <vocalith/Stft.h>
#include <vocalith/mossformer2/Masker.h>

namespace vocalith::mossformer2 {

class MossFormer2 {
 public:
  static constexpr int64_t kWindow = 576000;  // samples per window, 12 s at 48 kHz
  static constexpr int64_t kBatch = 6;
  static constexpr int64_t kFrames = 1496;
  static constexpr int64_t kBins = 961;

  // A mask network: features [n, 1496, 180] → mask [n, 1496, 961].
  using MaskFunction = std::function<platform::arrays::Array(const platform::arrays::Array&)>;

  // The model with the mask network of the weights file at `weights` (a path or file URL),
  // accepted only with the layout digest `layout`. Throws what Masker's loading throws.
  explicit MossFormer2(const std::string& weights, uint64_t layout = Masker::kLayout);
  // The model around another mask function (tests give it masks of known values).
  explicit MossFormer2(MaskFunction masker);
  // Empties the array buffer cache.
  ~MossFormer2();
  MossFormer2(const MossFormer2&) = delete;
  MossFormer2& operator=(const MossFormer2&) = delete;

  // The buffer-cache limit a model sets when made: 2 GiB on roomy machines, else 1 GiB.
  static size_t cacheLimitFor(bool roomy) { return roomy ? size_t{2147483648u} : 1073741824u; }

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
  MaskFunction masker_;
  Stft stft_;
  platform::arrays::Array windowWeight_;
  platform::arrays::Array melBanks_;
};

}  // namespace vocalith::mossformer2
