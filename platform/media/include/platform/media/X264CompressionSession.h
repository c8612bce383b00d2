// X264CompressionSession: the compression session on libx264 (through libavcodec), the stand-in
// for a hardware H.264 encoder: a few pictures of latency (its frame threads), no reordering
// unless asked for, IDR pictures on request; after completeFrames() the next picture is an IDR.
#pragma once

#include <memory>

#include "platform/media/CompressionSession.h"

namespace platform::media {

// The quality 0...1 of setQuality() as libx264's constant rate factor: the piecewise-linear
// table of the hybrid encoder's rate mapping, read backwards (0.595 gives 23).
float rateFactorForQuality(float quality);

class X264CompressionSession {
 public:
  // Null with *status set when libx264 is missing or the size is not one it takes. The encoder
  // opens in prepare(); its failure is prepare()'s status.
  static std::unique_ptr<CompressionSession> create(const CompressionSessionSpec& spec,
                                                    CompressionSession::OutputCallback output,
                                                    int32_t* status);
};

}  // namespace platform::media
