// enc::rd::RdBest: the one keeper of rate-distortion candidates of a macroblock (cost
// SSD + lambda x bits), with the snapshot box of the best candidate.
#pragma once

#include <cfloat>
#include <memory>

#include "enc/picture_coder.h"

namespace video_encoder::enc::rd {

// A snapshot of one candidate's coding of the current macroblock.
struct Box {
  std::array<uint8_t, kRecSize> rec;
  Coefs coefs;
  std::array<std::array<Mv, 2>, 4> mvd;
  uint8_t i16_mode;
  mb::MotionCache mc[2];
  MbRecord record;
};

// The message of a keeper applied without any accepted candidate.
inline constexpr const char* kNoCandidate = "no RD candidate";

class RdBest {
 public:
  // The encoder's current reconstruction, coefficients and state, described by record, are one
  // candidate; it wins only with a strictly lower cost.
  void offer(FrameEnc& e, const MbRecord& record);
  // Makes the best candidate the macroblock's coding; stops the process without one.
  void apply(FrameEnc& e, MbRecord& record);

  double best() const { return best_; }
  bool empty() const { return !box_; }

 private:
  double best_ = DBL_MAX;
  std::unique_ptr<Box> box_;
  std::unique_ptr<Box> spare_;
};

}  // namespace video_encoder::enc::rd
