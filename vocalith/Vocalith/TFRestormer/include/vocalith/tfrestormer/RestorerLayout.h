#pragma once
// RestorerLayout: the tensors of a restoration network's weights file (names, shapes, stored
// types) for given sizes, as the network reads them.

#include <cstdint>
#include <string>
#include <vector>

#include <platform/arrays/Array.h>
#include <vocalith/mossformer2/MaskerLayout.h>

namespace vocalith::tfrestormer {

using TensorLayout = vocalith::mossformer2::TensorLayout;

struct RestorerSizes {
  int64_t encoderHidden = 128;   // H of the encoder's feed-forward units
  int64_t decoderHidden = 64;    // H of the decoder's feed-forward units
  int64_t projectionTables = 4;  // A of "shared.Ekv1": 1, or one table per head
  int64_t projected = 64;        // R: projected rows of keys and values along frequency
  int64_t longest = 961;         // Lmax: the longest sequence the projection takes
  int64_t maskRows = 800;        // rows of "up.mask_token" (bins 161 and up)
  int64_t magnitudeOutputs = 1;  // output channels of the magnitude head
  int64_t phaseOutputs = 2;      // output channels of the phase head

  static RestorerSizes full() { return {}; }
};

// Every tensor of a file for these sizes, stored as float16, in the order of the network.
std::vector<TensorLayout> restorerLayout(const RestorerSizes& sizes);

}  // namespace vocalith::tfrestormer
