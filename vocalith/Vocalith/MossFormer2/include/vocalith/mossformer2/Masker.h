#pragma once
// Masker: the MossFormer2 mask network, from log-mel features per frame to a gain per STFT bin.

#include <cstdint>
#include <functional>
#include <string>

#include <platform/arrays/Array.h>
#include <vocalith/Weights.h>

namespace vocalith::mossformer2 {

class Masker {
 public:
  // The layout digest of the weights file the program is built for: the full-size layout of
  // maskerLayout(MaskerSizes::full()), every tensor stored as float16.
  static constexpr uint64_t kLayout = 426533239478198866ull;

  // Loads the weights at `location` (a path or file URL), accepting only the layout digest
  // `layout`. Throws SpeechModelError::notAFile, ::otherWeights or MLXError (see Weights).
  explicit Masker(const std::string& location, uint64_t layout = kLayout);

  // features [B, T, 180] float32 → mask [B, T, 961] float32, every value >= 0. Throws
  // SpeechModelError::missingWeight naming the first tensor the file lacks, or ::unexpectedShape;
  // sizes that do not fit one another are array failures, held by the capture scope.
  platform::arrays::Array operator()(const platform::arrays::Array& features) const;

  const Weights& weights() const { return weights_; }

  // The tensor's type after loading: float32 for the FSMN memory and the last FSMN norm,
  // float16 for the rest; the rotary frequencies become their reciprocals.
  static platform::arrays::Array prepare(const std::string& name,
                                         const platform::arrays::Array& tensor);

 private:
  using Array = platform::arrays::Array;

  const Array& w(const std::string& name) const;
  Array linear(const Array& x, const std::string& p) const;
  Array prelu(const Array& x, const std::string& name) const;
  Array layerNorm(const Array& x, const std::string& p) const;
  Array scaleNorm(const Array& x, const std::string& p) const;
  Array groupNorm(const Array& x, const std::string& p) const;
  Array feedForward(const Array& x, const std::string& p) const;
  Array positions(int64_t frames) const;
  Array attention(const Array& x, const std::string& a) const;
  Array fsmnBlock(const Array& x, const std::string& f) const;

  Weights weights_;
};

}  // namespace vocalith::mossformer2
