#pragma once
// Network: the TF-Restormer speech-restoration network: for one segment of STFT frames, the bins
// of the band a take has in, the complex spectrum of the whole output band out.

#include <cstdint>
#include <optional>
#include <string>

#include <platform/arrays/Array.h>
#include <vocalith/Weights.h>
#include <vocalith/tfrestormer/Dispatcher.h>
#include <vocalith/tfrestormer/Kernels.h>

namespace vocalith::tfrestormer {

class Network {
 public:
  using Array = platform::arrays::Array;

  // How large the passes of long batches of sequences are.
  enum class WorkingSet { roomy, tight };

  // The layout digest of the weights file the program is built for: restorerLayout() at full
  // size, every tensor stored as float16.
  static constexpr uint64_t kLayout = 4842034782137174506ull;

  // Loads and prepares the weights at `location` (a path or file URL), accepting only the layout
  // digest `layout`. Throws SpeechModelError::notAFile, ::otherWeights, ::unexpectedShape (a
  // query matrix without two dimensions) or MLXError.
  Network(const std::string& location, WorkingSet workingSet, uint64_t layout = kLayout);

  // The forward pass: spectrum [B, P, T, 2] float32, scale [1, 1, T, 1] float32, positions
  // [P, 1, 128] (frequencyPositions(P)), outputBins O >= P → [B, O, T, 2] float32.
  Array operator()(const Array& spectrum, const Array& scale, const Array& positions,
                   int64_t outputBins) const;

  // [F, 1, 128] float16: sin(i·a_j) in channel j, cos(i·a_j) in 64 + j, a_j = 10000^(−j/63).
  static Array frequencyPositions(int64_t bins);
  // [out, 7, in] → [12, in, out] in the Winograd domain.
  static Array winogradWeight(const Array& w);
  // The load-time form of one tensor (halved net2, Winograd weights, scaled queries, float16).
  static Array prepare(const std::string& name, const Array& tensor);

  const Weights& weights() const { return weights_; }
  const Kernels& kernels() const { return kernels_; }
  WorkingSet workingSet() const { return workingSet_; }

  // The pass budgets of the working set: positions per feed-forward pass, sequences per attention
  // pass.
  int64_t feedForwardRows() const;
  int64_t attentionSequences() const;

  // The layer operations of the forward pass, each addressed by a tensor-name prefix.
  Array layerNorm(const Array& x, const std::string& name) const;
  Array convolutionFeedForward(const Array& x, const std::string& prefix,
                               Dispatcher& dispatcher) const;
  Array selfAttention(const Array& x, const std::string& prefix,
                      const std::optional<Array>& projection, Dispatcher& dispatcher) const;
  Array crossAttentionAbove(const Array& x, const Array& encoded, const std::string& prefix,
                            const Array& projection, Dispatcher& dispatcher) const;
  Array projectKeysAndValues(const Array& projection, const Array& a, int64_t from,
                             int64_t width) const;
  Array attend(const Array& qkv, const std::optional<Array>& projected) const;

  // The blocks and layout changes of the forward pass.
  Array encoderBlock(const Array& x, int index, Dispatcher& dispatcher) const;
  Array decoderBlock(const Array& y, const Array& encoded, int index, Dispatcher& dispatcher) const;
  static Array alongFrequency(const Array& x);
  static Array fromFrequency(const Array& x, int64_t batch);
  static Array alongTime(const Array& x);
  static Array fromTime(const Array& x, int64_t batch);

 private:
  const Array& w(const std::string& name) const;
  Array feedForwardPass(const Array& x, const std::string& prefix) const;
  Array feedForwardGroup(const Array& x, const std::string& prefix) const;
  Array selfAttentionPass(const Array& x, const std::string& prefix,
                          const std::optional<Array>& projection) const;
  Array selfAttentionGroup(const Array& x, const std::string& prefix,
                           const std::optional<Array>& projection) const;

  Weights weights_;
  Kernels kernels_;
  WorkingSet workingSet_;
};

}  // namespace vocalith::tfrestormer
