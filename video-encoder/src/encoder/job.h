// encoder::Encoder (all-intra for now) and its picture job: every picture becomes one IDR access
// unit, coded row by row by enc::FrameEnc, with the parameter sets and the version SEI in front.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config.h"
#include "enc/picture_coder.h"
#include "error.h"
#include "frame.h"
#include "headers.h"
#include "quant.h"

namespace video_encoder::encoder {

// One raw 4:2:0 input picture of the configured size; both chroma planes share a stride.
struct InputPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  size_t y_stride = 0;
  size_t c_stride = 0;
};

// One coded access unit.
struct Packet {
  std::vector<uint8_t> data;  // Annex B
  uint64_t index = 0;
  uint64_t bits = 0;
  int32_t qp = 0;
  uint8_t slice_type = headers::kSliceI;
};

// The text of the refusal of settings this encoder cannot code yet.
inline constexpr const char* kNoTrellis =
    "trellis quantisation is not available yet: set trellis=0";

// What one picture job needs; it owns nothing but borrows the pictures for its run.
struct PictureJob {
  std::shared_ptr<const headers::StreamParams> params;
  std::shared_ptr<const quant::QuantTables> quant;
  const config::EncoderConfig* config = nullptr;
  const frame::Frame* source = nullptr;
  frame::Frame* recon = nullptr;
  headers::SliceParams slice;
  std::vector<uint8_t> prefix;  // parameter sets and SEI in front of the slice
  float qp_float = 0.0f;        // the picture QP before rounding
  uint64_t index = 0;
};

// Codes the picture of a job (I slices only) into its packet; recon receives the picture as a
// decoder reconstructs it, padded.
Packet run_picture_job(const PictureJob& job);

// Copies an input picture into a macroblock-aligned picture, repeating the last column and row
// into the columns and rows beyond the picture's size, then fills the borders.
void ingest(const InputPicture& in, size_t width, size_t height, frame::Frame& dst);

class Encoder {
 public:
  // Validates a copy of the configuration; refuses what cannot be coded yet.
  static Status make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out);

  // Codes one picture as an IDR picture with the picture QP qp (0..51; adaptive quantisation's
  // offsets still apply per macroblock).
  Status encode_picture(const InputPicture& in, float qp, Packet* out);

  // The reconstruction of the last picture, macroblock-aligned.
  const frame::Frame& recon() const { return *recon_; }
  const headers::StreamParams& params() const { return *params_; }
  const config::EncoderConfig& config() const { return config_; }
  // The stream's SPS and PPS (Annex B), for containers.
  std::vector<uint8_t> parameter_sets() const;

 private:
  Encoder() = default;

  config::EncoderConfig config_;
  std::shared_ptr<const headers::StreamParams> params_;
  std::shared_ptr<const quant::QuantTables> quant_;
  std::unique_ptr<frame::Frame> source_;
  std::unique_ptr<frame::Frame> recon_;
  uint64_t pictures_ = 0;
  uint32_t idr_count_ = 0;
};

}  // namespace video_encoder::encoder
