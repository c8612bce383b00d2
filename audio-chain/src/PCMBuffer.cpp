#include <audio_chain/PCMBuffer.h>

#include <algorithm>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {

std::vector<float> PCMBuffer::mono() const {
  size_t n = std::min(left.size(), right.size());
  std::vector<float> out(n);
  const float* l = left.data();
  const float* r = right.data();
  for (size_t i = 0; i < n; ++i) out[i] = (l[i] + r[i]) * 0.5f;
  return out;
}

PCMBuffer& PCMBuffer::operator*=(Gain gain) {
  const float g = gain.value;
  for (float& s : left) s *= g;
  for (float& s : right) s *= g;
  return *this;
}

void PCMBuffer::join(const PCMBuffer& other) {
  if (left.size() != other.left.size() || right.size() != other.right.size()) {
    throw AudioChainError::lengthsDiffer(frames(), other.frames());
  }
  float* l = left.data();
  float* r = right.data();
  const float* ol = other.left.data();
  const float* orr = other.right.data();
  for (size_t i = 0; i < left.size(); ++i) l[i] += ol[i];
  for (size_t i = 0; i < right.size(); ++i) r[i] += orr[i];
}

}  // namespace audio_chain
