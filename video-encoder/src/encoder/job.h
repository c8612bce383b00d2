// encoder::Encoder and its picture job: input pictures in display order become IDR, P and
// non-reference B pictures (one after another), each coded row by row by enc::FrameEnc with its
// references published and awaited row by row.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "config.h"
#include "enc/picture_coder.h"
#include "error.h"
#include "frame.h"
#include "headers.h"
#include "quant.h"
#include "refpic.h"

namespace video_encoder::encoder {

// One raw 4:2:0 input picture of the configured size; both chroma planes share a stride.
struct InputPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  size_t y_stride = 0;
  size_t c_stride = 0;
};

// One coded access unit, in decoding order.
struct Packet {
  std::vector<uint8_t> data;  // Annex B
  uint64_t index = 0;         // the picture's number in input (display) order
  uint64_t bits = 0;
  int32_t qp = 0;
  uint8_t slice_type = headers::kSliceI;
  // Macroblocks coded by the early skip tests, without any other analysis.
  int32_t fast_skip_count = 0;
  // The reconstruction (macroblock-aligned); deferred skips are built by materialize_all().
  std::shared_ptr<refpic::RefPic> picture;
};

// What one picture job needs; it owns nothing but borrows the configuration for its run.
struct PictureJob {
  std::shared_ptr<const headers::StreamParams> params;
  std::shared_ptr<const quant::QuantTables> quant;
  const config::EncoderConfig* config = nullptr;
  frame::PooledFrame source;
  std::shared_ptr<refpic::RefPic> recon;
  std::vector<std::shared_ptr<refpic::RefPic>> list0, list1;
  headers::SliceParams slice;
  std::vector<uint8_t> prefix;  // parameter sets and SEI in front of the slice
  float qp_float = 0.0f;        // the picture QP before rounding
  uint64_t index = 0;
  bool is_ref = true;
};

// Codes the picture of a job into its packet; the job's recon receives the picture as a decoder
// reconstructs it, padded, and (for a reference) its half-sample planes and co-located motion.
Packet run_picture_job(PictureJob& job);

// Copies an input picture into a macroblock-aligned picture, repeating the last column and row
// into the columns and rows beyond the picture's size, then fills the borders. With prev (the
// picture ingested before), records each macroblock's change stamp.
void ingest(const InputPicture& in, size_t width, size_t height, frame::Frame& dst,
            const frame::Frame* prev = nullptr);

class Encoder {
 public:
  // Validates a copy of the configuration; refuses what cannot be coded yet.
  static Status make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out);

  // Takes one picture in display order, coded at the picture QP qp (0..51; adaptive
  // quantisation's offsets still apply per macroblock). Appends the packets that became ready
  // (decoding order); B pictures wait for the picture after them.
  Status encode_picture(const InputPicture& in, float qp, std::vector<Packet>* out);
  // Codes every picture still waiting.
  Status flush(std::vector<Packet>* out);

  const headers::StreamParams& params() const { return *params_; }
  const config::EncoderConfig& config() const { return config_; }
  // The stream's SPS and PPS (Annex B), for containers.
  std::vector<uint8_t> parameter_sets() const;

 private:
  Encoder() = default;
  struct Waiting {
    frame::PooledFrame source;
    float qp;
  };
  // Codes the waiting pictures: the last as an anchor (IDR when idr), the others as B pictures.
  void code_waiting(bool idr, std::vector<Packet>* out);
  std::shared_ptr<refpic::RefPic> code(const Waiting& w, uint8_t kind, bool is_ref,
                                       std::vector<std::shared_ptr<refpic::RefPic>> list0,
                                       std::vector<std::shared_ptr<refpic::RefPic>> list1,
                                       std::vector<Packet>* out);

  config::EncoderConfig config_;
  std::shared_ptr<const headers::StreamParams> params_;
  std::shared_ptr<const quant::QuantTables> quant_;
  std::shared_ptr<frame::FramePool> source_pool_, ref_pool_, nonref_pool_;
  frame::PooledFrame prev_source_;
  std::deque<Waiting> waiting_;
  std::deque<std::shared_ptr<refpic::RefPic>> anchors_;  // newest first
  uint64_t pictures_ = 0;
  uint64_t idr_index_ = 0;
  uint32_t idr_count_ = 0;
  uint32_t frame_num_ = 0;
  bool headers_written_ = false;
};

}  // namespace video_encoder::encoder
