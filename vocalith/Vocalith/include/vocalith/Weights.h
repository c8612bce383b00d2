#pragma once
// Weights: a network's named tensors from a safetensors file, accepted only with the expected
// layout digest.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <platform/arrays/Array.h>
#include <platform/arrays/Safetensors.h>

namespace vocalith {

class Weights {
 public:
  using Prepare =
      std::function<platform::arrays::Array(const std::string&, const platform::arrays::Array&)>;

  // Loads the file at `location`, compares its layout digest with `layout` and keeps, for each
  // tensor, what `prepare` answers. Throws SpeechModelError::notAFile, ::otherWeights (with the
  // digest found), the preparation's own failure, or MLXError for an unreadable or malformed file.
  // Array failures inside the load are the load's own and never reach the call's slot.
  Weights(const std::string& location, uint64_t layout, const Prepare& prepare);

  const platform::arrays::NamedArrays& tensors() const { return tensors_; }

  // The FNV-1a digest of the sorted lines "name [d0, d1] dtype", joined by "\n".
  static uint64_t layout(const platform::arrays::NamedArrays& arrays);
  // The text the digest is taken of.
  static std::string layoutText(const platform::arrays::NamedArrays& arrays);
  static constexpr uint64_t kEmptyDigest = 14695981039346656037ull;

 private:
  platform::arrays::NamedArrays tensors_;
};

}  // namespace vocalith
