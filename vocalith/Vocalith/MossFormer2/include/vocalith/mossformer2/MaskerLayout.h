#pragma once
// MaskerLayout: the tensors of a mask network's weights file (names, shapes, stored types) for
// given sizes, as the network reads them.

#include <cstdint>
#include <string>
#include <vector>

#include <platform/arrays/Array.h>

namespace vocalith::mossformer2 {

struct MaskerSizes {
  int64_t model = 512;        // N: width of the encoder and of every layer's input and output
  int64_t hidden = 2048;      // 2H: width of the attention block's hidden unit
  int64_t queryKey = 128;     // Q: width of the query/key unit (at least 32 rotated channels)
  int64_t fsmn = 256;         // width of the FSMN block and of its memory
  int64_t kernel = 17;        // taps of the feed-forward units' depthwise convolutions
  int64_t memoryKernel = 39;  // taps of the FSMN memory
  int layers = 24;

  static MaskerSizes full() { return {}; }
};

struct TensorLayout {
  std::string name;
  platform::arrays::Shape shape;
  platform::arrays::Dtype dtype;
};

// Every tensor of a file for these sizes, stored as float16: matrices [in, out], biases and norm
// weights [width], depthwise kernels [taps, width], scale-norm gains, PReLU slopes and the
// position code's gain [1], rotary frequencies [16], head offsets and scales [4, Q], inverse
// frequencies of the position code [N/2].
std::vector<TensorLayout> maskerLayout(const MaskerSizes& sizes);

// The attention and FSMN prefixes of layer i.
std::string attentionPrefix(int layer);
std::string fsmnPrefix(int layer);

}  // namespace vocalith::mossformer2
