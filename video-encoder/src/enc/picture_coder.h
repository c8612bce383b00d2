// enc::FrameEnc: the coder of one picture into one slice: macroblock records, neighbour caches,
// the reconstruction buffer with its border, residual coding, intra analysis, the CAVLC and
// CABAC macroblock writers, rate-distortion pricing, the coding loop and deblocking.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bits.h"
#include "cabac.h"
#include "config.h"
#include "dsp/intra.h"
#include "enc/trellis.h"
#include "frame.h"
#include "headers.h"
#include "mb.h"
#include "quant.h"

namespace video_encoder::refpic {
class RefPic;
}

namespace video_encoder::enc {

namespace rd {
struct Box;
class RdBest;
}  // namespace rd

// Levels of the current macroblock, each block in its scanning order.
struct Coefs {
  int16_t luma4[16][16];
  int16_t luma8[4][64];
  int16_t chroma_ac[2][4][16];
  int16_t luma_dc[16];
  int16_t chroma_dc[2][4];
};

// One partition of a macroblock as the writers walk it.
struct PartPred {
  Mv mv[2];
  int8_t ref[2];
};
struct PartPreds {
  int count = 0;
  std::array<PartPred, 4> parts{};
};

// A partition rectangle in 4x4-block units.
struct PartRect {
  int x, y, w, h;
};
// The partition rectangles of a macroblock kind (one 16x16 rectangle for kinds without
// partitions).
std::span<const PartRect> part_rects(uint8_t kind);

// A choice of motion for every partition of a macroblock: per partition and list a vector and a
// reference index (-1: the list is not used).
struct PartChoice {
  std::array<PartPred, 4> parts{};
  uint8_t kind = mb::kP16x16;
};

// The chosen vector of a motion search and its cost (distortion + lambda x vector bits).
struct MeResult {
  Mv mv;
  int32_t cost = 0;
};

// The motion search window of a macroblock, full-sample vector components, inclusive.
struct MeWindow {
  int x0, x1, y0, y1;
};

// Bits of the signed Exp-Golomb codes of the difference of v against its prediction p.
uint32_t mv_bits(Mv v, Mv p);

// The spatial direct motion of a B macroblock: one vector per 8x8 block and list, one reference
// index per list (-1: the list is not used).
struct DirectPred {
  std::array<std::array<Mv, 4>, 2> mv{};
  std::array<int8_t, 2> ref{{-1, -1}};
};

// Result of an Intra 4x4 or 8x8 analysis.
struct NxNResult {
  bool ok = false;
  int32_t cost = 0;
  std::array<int8_t, 16> modes{};
  uint8_t nz_flags = 0;  // Intra 8x8: the luma cbp bits
};

// Geometry of the reconstruction buffer: luma 17 rows of 32, then Cb and Cr 9 rows of 16.
inline constexpr int kRecLumaStride = 32;
inline constexpr int kRecChromaStride = 16;
inline constexpr int kRecChromaBase = 17 * 32;
inline constexpr int kRecSize = 17 * 32 + 2 * 9 * 16;
constexpr int rec_luma(int x, int y) { return (y + 1) * kRecLumaStride + 8 + x; }
constexpr int rec_chroma(int plane, int x, int y) {
  return kRecChromaBase + plane * 144 + (y + 1) * kRecChromaStride + 4 + x;
}

// Scanning orders (frame): position -> raster index.
extern const std::array<uint8_t, 16> ZIGZAG4;
extern const std::array<uint8_t, 64> ZIGZAG8;
// Raster indices of the luma 4x4 blocks in decoding order.
extern const std::array<uint8_t, 16> BLOCK_ORDER;

// The standard's chroma QP for qPI 0..51.
int chroma_qp_of(int qpi);
// Chroma QP of a macroblock QP with the stream's offset.
int chroma_qp(int qp, int offset);

class FrameEnc {
 public:
  FrameEnc(std::shared_ptr<const headers::StreamParams> sp, const config::AnalysisSettings& an,
           std::shared_ptr<const quant::QuantTables> quant, const frame::Frame* src,
           frame::Frame* recon, uint8_t slice_type, int qp);
  ~FrameEnc();
  FrameEnc(const FrameEnc&) = delete;
  FrameEnc& operator=(const FrameEnc&) = delete;

  // Coding loop.
  void encode_mb();
  std::vector<uint8_t> finish_slice();
  void save_line(int mb_row);
  void deblock_mb(int mb_x, int mb_y);

  // Neighbourhood.
  void load_neighbour_pixels();
  // The luma blocks with coefficients of the current macroblock coded as r, for deblocking.
  uint16_t nz_dblk_mask(const MbRecord& r) const;
  PartPreds part_preds(const MbRecord& r) const;
  void set_availability();
  void load_motion_caches();

  // Residual coding of macroblock parts; the prediction is in rec.
  bool encode_i4_block(int b, int qp);
  bool encode_8x8_block(int k, int qp, bool intra);
  struct InterLuma {
    uint8_t cbp = 0;
    uint16_t mask = 0;
  };
  InterLuma encode_inter_luma4(int qp);
  int encode_i16_residual(int qp);
  int encode_chroma(int qp, bool intra);

  // Intra analysis.
  std::pair<int, int32_t> analyse_i16();
  NxNResult analyse_i4(int qp, int64_t limit);
  NxNResult analyse_i8(int qp, int64_t limit);
  dsp::IntraEdges i4_edge(int x, int y) const;
  dsp::IntraEdges i8_edge(int k) const;
  // The Intra 16x16 prediction of mode into rec, from the macroblock's edges.
  void predict_i16(int mode);
  int intra_chroma();
  void intra_chroma_forced(int mode);
  bool encode_intra_mb_kinds(MbRecord& r, bool inter, int64_t bound, int kinds);
  void offer_intra_kinds(rd::RdBest& keeper, MbRecord& r, bool inter, int64_t bound);

  // Macroblock writers.
  // The prediction-mode syntax of an I4x4 or I8x8 macroblock, block by block in coding order:
  // -1 when the mode is the predicted one (prev_intra_pred_mode_flag 1), else rem_intra_pred_mode.
  struct IntraModeCodes {
    int count = 0;
    std::array<int8_t, 16> code{};
  };
  IntraModeCodes intra_mode_codes(const MbRecord& r) const;
  void write_mb_cavlc(MbRecord& r);
  void write_mb_cabac(MbRecord& r);
  void cabac_chroma_mode(uint8_t mode, const MbRecord* left, const MbRecord* top);

  // Motion search and motion compensation.
  MeWindow me_window() const;
  // The full-sample part of mv lies inside the motion search window.
  bool in_window(Mv mv) const;
  MeResult me_part(int list, int ref_idx, int x, int y, int w, int h, Mv mvp,
                   std::span<const Mv> candidates);
  // A luma prediction: a view into a plane of the picture, or the caller's buffer (stride 16).
  struct LumaView {
    const uint8_t* p;
    size_t stride;
  };
  LumaView luma_pred(frame::Frame& f, int x, int y, Mv mv, int w, int h, uint8_t* buf) const;
  void mc_part_list(int list, int ref_idx, Mv mv, int x, int y, int w, int h);
  // Prediction of a partition (luma samples within the macroblock) from one or both lists.
  void mc_bi(const PartPred& p, int x, int y, int w, int h);

  // Inter decisions.
  void encode_p_mb(MbRecord& r);
  void encode_b_mb(MbRecord& r);
  // The early skip test of the coding loop; true when the macroblock was coded as a skip.
  bool early_skip(MbRecord& r);
  Mv p_skip_mv() const;
  // The largest sample difference of this macroblock's source against ref's source (0 when the
  // change stamps say it is unchanged); above limit it may be luma's alone.
  uint8_t src_diff_vs(const refpic::RefPic& ref, uint8_t limit) const;
  bool choose_t8(bool allowed);
  void mc_choice(const PartChoice& c);
  void finalize_choice(const PartChoice& c, MbRecord& r);
  // Codes the luma (8x8 or 4x4 transform) and chroma residual of the prediction in rec; returns
  // the coded block pattern.
  uint8_t code_inter_residual(bool t8);
  // The coded block pattern and transform flag of an inter record (the 8x8 transform only with a
  // coded luma block).
  static void set_residual(MbRecord& r, uint8_t cbp, bool t8) {
    r.cbp = cbp;
    r.t8x8 = (t8 && (cbp & 15) != 0) ? 1 : 0;
  }
  // Commits a choice found equal to a reference's source: prediction, record, no residual.
  void commit_static(const PartChoice& c, MbRecord& r);
  // The inter candidate c, its residual coded, offered to the keeper.
  void offer_inter(rd::RdBest& keeper, const PartChoice& c, const MbRecord& base);
  // The intra candidates of an inter macroblock, after the motion caches are restored.
  void offer_intra_in_inter(rd::RdBest& keeper, MbRecord& r, const mb::MotionCache saved[2],
                            int64_t bound);
  // A PSkip record with vector mv.
  MbRecord p_skip_record(Mv mv) const;
  // Direct prediction (B pictures).
  DirectPred direct_spatial();
  void direct_pred(const DirectPred& d);
  void mc_direct(const DirectPred& d);
  void store_direct(MbRecord& r, const DirectPred& d) const;
  uint32_t satd_fdec() const;
  // Builds a deferred skip macroblock of this picture (no-op without its mark).
  void materialize_mb(int index);

  // Trellis quantisation of a 4x4 block (16 coefficients in raster order, replaced by the
  // levels) of category 1, 2 or 4; true when a level is not 0.
  bool trellis4(int16_t* coef, int qp, int cat);
  // The same for an 8x8 block (64 coefficients in raster order).
  bool trellis8(int16_t* coef, int qp);
  // Codes the chosen macroblock once more with the trellis; returns its coded block pattern.
  uint8_t recode_with_trellis(MbRecord& r);

  // Rate-distortion measures.
  uint64_t mb_ssd() const;
  uint32_t estimate_bits(const MbRecord& r);
  double lambda_rd() const;

  // State (see the coding loop for who sets what).
  std::vector<MbRecord> mbs;
  std::vector<float> qp_offsets;
  std::array<std::vector<uint8_t>, 3> top_line;
  bits::BitWriter bw{65536};
  cabac::Cabac cabac;
  std::vector<std::unique_ptr<rd::Box>> rd_spare;
  std::shared_ptr<const headers::StreamParams> sp;
  config::AnalysisSettings an;
  std::shared_ptr<const quant::QuantTables> quant;
  const frame::Frame* src;
  frame::Frame* recon;
  int mb_width = 0;
  int mb_height = 0;
  int mb_x = 0, mb_y = 0, mb_index = 0;
  alignas(16) std::array<uint8_t, kRecSize> rec{};
  alignas(16) Coefs coefs{};
  mb::MotionCache mc[2];
  std::array<int8_t, 40> i4_mode_cache{};
  std::array<uint8_t, 40> nz_cache{};
  std::array<uint8_t, 9> nz_cache_cb{};
  std::array<uint8_t, 9> nz_cache_cr{};
  std::array<int32_t, 18> kind_count{};
  uint64_t qp_sum = 0;
  uint64_t cost_sum = 0;
  int32_t intra_count = 0, skip_count = 0, fast_skip_count = 0, inter_count = 0;
  std::array<std::array<Mv, 2>, 4> mvd{};  // per partition and list
  int32_t pic_qp = 0;
  float pic_qp_f = 0.0f;
  int32_t mb_qp = 0;
  uint32_t lambda = 1;
  uint32_t skip_run = 0;
  int32_t last_qp = 0;
  int32_t slice_mbs = 0;
  uint8_t chroma_dc_nz = 0;
  uint16_t luma_nz_mask = 0;
  bool luma_dc_nz = false;
  int16_t slice_id = 0;
  bool avail_left = false, avail_top = false, avail_topleft = false, avail_topright = false;
  bool last_dqp_nonzero = false;
  bool trellis_all = false;
  std::vector<trellis::PathNode> trellis_scratch;
  uint8_t slice_type = 2;
  uint8_t i16_mode = 0;
  int num_refs[2] = {0, 0};  // active references per list
  // References per list, in reference-index order.
  std::vector<std::shared_ptr<refpic::RefPic>> refs[2];
  // Per-macroblock vectors for reference 0 of each list from the lookahead, and hint vectors
  // (valid when marked 1); empty when the picture has none.
  struct HintMv {
    uint16_t valid = 0;
    Mv mv;
  };
  std::vector<Mv> la_mvs[2];
  std::vector<HintMv> hint_mvs[2];
  // The picture's global motion towards reference 0 of each list (a scroll), when it has one.
  std::optional<Mv> global_mv[2];
  // Writes this macroblock's lookahead, (valid) hint and global vectors of list l to out (at most
  // three); their count.
  int field_candidates(int l, Mv* out) const;
  // Deferred skips of a non-reference B picture (one mark per macroblock, 1 = not built).
  std::vector<uint8_t>* skip_marks = nullptr;
  std::vector<uint8_t>* skip_lists = nullptr;
  bool defer_skip = false;
  bool me_quick = false;
  int32_t subpel_cost_limit = INT32_MAX;
  uint32_t skip_sad = 0;
  bool direct_cached = false;
  alignas(16) std::array<uint8_t, 16 * 16 + 2 * 64> direct_store{};
  // Per macroblock, whether deblock_mb found it uniform (uniform_mb).
  std::vector<uint8_t> uniform_flags;
  // Largest level magnitude the residual coder may leave (CAVLC outside High limits escapes).
  int32_t level_limit = 32767;

 private:
  // Intra analysis results that stay the same for every candidate of one macroblock (the
  // neighbour samples do not change between them): the Intra 16x16 choice and the coded chroma.
  struct IntraMemo {
    bool i16 = false;
    bool chroma = false;
    int mode16 = 0;
    int32_t satd16 = 0;
    int chroma_mode = 0;
    int chroma_cbp = 0;
    uint8_t chroma_dc_nz = 0;
    std::array<uint8_t, 2 * 9 * 16> rec{};
    int16_t chroma_ac[2][4][16];
    int16_t chroma_dc[2][4];
  };
  IntraMemo memo_;

 public:
  // Forgets the memo; called for each new macroblock.
  void reset_intra_memo() { memo_.i16 = memo_.chroma = false; }

 private:
  int32_t quant_level(int32_t c, uint32_t mf, uint32_t round, int shift) const;
  int32_t sub_cost(frame::Frame& f, int x0, int y0, int w, int h, Mv v, Mv mvp, bool satd) const;
  void cavlc_residual(MbRecord& r);
  void cabac_residual(MbRecord& r);
  void cabac_mb_type(const MbRecord& r, const MbRecord* left, const MbRecord* top);
  void cabac_i16_suffix(const MbRecord& r, int first_ctx, bool prefixed);
};

// mb_type of a B16x8 macroblock from its partitions' directions (a B8x16 is one more).
int b_partition_mb_type(const PartPred& first, const PartPred& second);
// A QP difference wrapped into -26..25.
int wrap_qp_delta(int d);

// Boundary strengths of one edge of macroblock c: dir 0 vertical, 1 horizontal; edge 0 is the
// macroblock edge against n (the left or top neighbour), edges 1..3 internal (n = c).
void edge_strengths(const MbRecord& c, const MbRecord& n, int dir, int edge, uint8_t slice_type,
                    uint8_t bs[4]);
// An inter macroblock without coefficients and with one motion for all its blocks.
bool uniform_mb(const MbRecord& r);

// Frequency weights of the 8x8 transform, built once.
const std::array<float, 64>& weights8();

// Sample copies of whole macroblocks between pictures.
void copy_mb(frame::Frame& dst, const frame::Frame& src, int x, int y);
void avg_mb(frame::Frame& dst, const frame::Frame& a, const frame::Frame& b, int x, int y);

// Adaptive quantisation: per-macroblock activity and the QP offsets made from it.
std::vector<float> aq_energies(const frame::Frame& picture, int mb_width, int mb_height,
                               const std::vector<uint8_t>* cache_marks,
                               const std::vector<float>* cache_values);
std::vector<float> aq_offsets(const frame::Frame& picture, int mb_width, int mb_height,
                              uint32_t mode, float strength);

// QP of a macroblock from the picture QP and its offset: rounded half away from zero in single
// precision, NaN as 0, clamped to 0..51.
int mb_qp_of(float pic_qp, float offset);

}  // namespace video_encoder::enc
