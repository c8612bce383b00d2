// The picture job: one picture coded row by row by enc::FrameEnc, waiting on its references'
// published rows and publishing its own; and the ingest of an input picture.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "config.h"
#include "enc/picture_coder.h"
#include "error.h"
#include "frame.h"
#include "headers.h"
#include "lookahead.h"
#include "quant.h"
#include "refpic.h"

namespace video_encoder::encoder {

// One raw 4:2:0 input picture of the configured size; both chroma planes share a stride.
struct SourcePicture {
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

// A deferred MB-tree request: the analyses of an anchor and of the pictures after it.
struct TreeSpec {
  std::vector<std::shared_ptr<const lookahead::FrameAnalysis>> analyses;
  float strength = 0;
  // One QP offset per macroblock of the anchor.
  std::vector<float> resolve() const;
};

// What one picture job needs; it borrows the configuration, which outlives every job.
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
  // Lowres motion hints per macroblock for the first reference of each list (may be empty).
  std::vector<Mv> la_hints0, la_hints1;
  // The picture's global motion towards those references, from the same fields.
  std::optional<Mv> global_mv0, global_mv1;
  std::optional<std::vector<float>> qp_offsets;  // AQ offsets computed by the lookahead
  std::optional<TreeSpec> tree;
  uint64_t index = 0;
  bool is_ref = true;
};

// Codes the picture of a job into its packet; the job's recon receives the picture as a decoder
// reconstructs it, padded, and (for a reference) its half-sample planes and co-located motion.
Packet run_picture_job(PictureJob& job);

// Copies an input picture into a macroblock-aligned picture, repeating the last column and row
// into the columns and rows beyond the picture's size, then fills the borders. With prev (the
// picture ingested before), records each macroblock's change stamp; with lowres, fills its rows
// (not its border). Large pictures are done in bands of rows at once.
void ingest(const SourcePicture& in, size_t width, size_t height, frame::Frame& dst,
            const frame::Frame* prev = nullptr, lookahead::Lowres* lowres = nullptr);
// Per macroblock of cur, 1 where its samples (luma or chroma) differ from prev's, else 0.
std::vector<uint8_t> changed_macroblocks(const frame::Frame& cur, const frame::Frame& prev);
// The change stamps of cur (ingested without prev, so holding its own index) from the stamps of
// the picture before it, prev, and the comparison of the two: what ingest with prev records.
void resolve_stamps(frame::Frame& cur, const frame::Frame& prev,
                    const std::vector<uint8_t>& changed);
// Bands of macroblock rows the ingest splits a picture into (each but the first on a thread of
// its own): 1 below 3,000,000 pixels or for a single row, else up to 4.
size_t ingest_bands(size_t width, size_t height, size_t mb_rows);

}  // namespace video_encoder::encoder
