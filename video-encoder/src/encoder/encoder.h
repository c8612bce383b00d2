// encoder::Encoder: the frame-parallel H.264 encoder. Pictures come in display order, are
// analysed at half resolution on a lookahead pool, typed (IDR, P, B with a pyramid reference)
// and given QPs by rate control, then coded as picture jobs on a pool whose jobs wait row by row
// on their references. Packets leave in coding order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config.h"
#include "encoder/job.h"
#include "error.h"
#include "frame.h"
#include "headers.h"
#include "lookahead.h"
#include "quant.h"
#include "ratecontrol.h"
#include "refpic.h"
#include "threadpool.h"

namespace video_encoder::encoder {

// A broken invariant of the pipeline: says which on standard error and ends the process.
[[noreturn]] inline void fatal(const char* what) {
  std::fprintf(stderr, "video-encoder: %s\n", what);
  std::abort();
}

// A picture's lowres costs as frame-type decisions and rate control use them.
struct Costs {
  uint64_t inter = 0;
  uint64_t intra = 0;
  float intra_share = 0;
};

// What a picture's lookahead job finds: its analysis, which of its macroblocks differ from the
// picture before it, and (with B pictures and two pictures before it) its B costs.
struct LookaheadResult {
  std::shared_ptr<const lookahead::FrameAnalysis> analysis;
  std::vector<uint8_t> changed;
  std::optional<std::pair<uint64_t, uint64_t>> b_costs;
};

// One ingested picture waiting to be typed.
struct Pending {
  std::optional<std::pair<uint64_t, uint64_t>>
      b_costs;  // (as P from two before, the one before as B)
  std::optional<std::future<LookaheadResult>> analysis_rx;
  frame::PooledFrame picture;
  uint64_t index = 0;
  std::shared_ptr<const lookahead::FrameAnalysis> analysis;
  bool analysis_done = false;
  bool force_idr = false;
};

// One submitted picture waiting for its packet.
struct InFlight {
  std::future<Packet> packet;
  ratecontrol::FrameQp decision;
};

class Encoder {
 public:
  // Validates a copy of the configuration; `parallelism` 0 asks the platform for the number of
  // CPUs this process may use.
  static Status make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out,
                     size_t parallelism = 0);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Takes one picture in display order; appends the packets that became complete (coding
  // order), possibly none or several.
  Status encode_picture(const SourcePicture& in, bool force_idr, std::vector<Packet>* out);
  // Types and submits queued pictures; with flush, all of them.
  void dispatch(bool flush, std::vector<Packet>* out);
  // Blocks for the oldest picture in flight; only while in_flight_count() > 0.
  Packet collect_one();
  size_t in_flight_count() const { return in_flight_.size(); }
  // Whether packets carry their reconstruction (Packet::picture); on by default. Without it a
  // picture's buffers go back to their pools as soon as its packet is collected, however long
  // the caller keeps the packet.
  void set_keep_pictures(bool keep) { keep_pictures_ = keep; }
  // dispatch(flush) and collect_one() until nothing is in flight.
  void finish(std::vector<Packet>* out);

  const headers::StreamParams& params() const { return *params_; }
  const config::EncoderConfig& config() const { return *config_; }
  std::vector<uint8_t> parameter_sets() const;
  size_t threads() const { return threads_; }
  size_t lookahead_threads() const { return lookahead_threads_; }
  uint64_t min_pending() const { return min_pending_; }
  uint64_t max_in_flight() const { return max_in_flight_; }
  const ratecontrol::RateCtl& rate_control() const { return *rc_; }

  // Frame-type decisions, for the queued picture at position i (< queue length).
  bool needs_idr(size_t i);
  std::shared_ptr<const lookahead::FrameAnalysis> analysis_of(size_t i);
  std::optional<TreeSpec> mbtree_for(size_t a);
  // Lowres motion from picture a to picture b per macroblock (quarter samples); empty when the
  // analyses in between are no longer (or not yet) known.
  std::vector<Mv> la_field(uint64_t a, uint64_t b) const;

 private:
  Encoder() = default;
  Costs costs_of(size_t i);
  std::vector<float> aq_of(size_t i);
  bool scene_cut(size_t i);
  bool beyond_keyint(const Pending& p) const;
  void remember(const Pending& p);
  std::pair<uint64_t, uint64_t> b_costs_of(size_t i);
  void drain(std::vector<Packet>* out);
  std::shared_ptr<refpic::RefPic> submit_anchor(Pending p, bool idr, Costs costs, bool first,
                                                std::optional<TreeSpec> tree, std::vector<float> aq,
                                                std::vector<Packet>* out);
  std::shared_ptr<refpic::RefPic> submit_frame(Pending p, uint8_t slice_type,
                                               std::vector<std::shared_ptr<refpic::RefPic>> l0,
                                               std::vector<std::shared_ptr<refpic::RefPic>> l1,
                                               float qp, bool is_ref,
                                               const ratecontrol::FrameQp& decision,
                                               std::optional<TreeSpec> tree, std::vector<float> aq,
                                               std::vector<Packet>* out);

  std::shared_ptr<const config::EncoderConfig> config_;
  std::shared_ptr<const headers::StreamParams> params_;
  std::shared_ptr<const quant::QuantTables> quant_;
  std::shared_ptr<frame::FramePool> source_pool_, ref_pool_, nonref_pool_;
  std::unique_ptr<threadpool::ThreadPool> pool_, lookahead_pool_;
  std::unique_ptr<ratecontrol::RateCtl> rc_;
  float last_anchor_qp_ = 26.0f;
  bool last_anchor_idr_ = true;
  std::deque<Pending> pending_;
  std::deque<InFlight> in_flight_;
  std::deque<std::shared_ptr<refpic::RefPic>> anchor_refs_;  // newest first
  std::deque<std::pair<uint64_t, std::shared_ptr<const lookahead::FrameAnalysis>>> history_;
  std::vector<std::pair<uint32_t, uint32_t>> list_mods_, mmco_ops_;
  std::shared_ptr<refpic::RefPic> bref_;
  double future_inter_cost_ = 0;
  uint64_t idr_index_ = 0;
  bool idr_seen_ = false;
  uint32_t frame_num_ = 0;
  uint32_t idr_count_ = 0;
  bool headers_written_ = false;
  uint64_t input_count_ = 0;
  size_t threads_ = 0, lookahead_threads_ = 0;
  uint64_t max_in_flight_ = 0, min_pending_ = 0;
  std::shared_ptr<const lookahead::Lowres> lowres_last_, lowres_before_;
  frame::PooledFrame last_picture_;
  // The last picture (in input order) whose lookahead result was taken and change stamps set.
  frame::PooledFrame stamped_;
  std::shared_ptr<lookahead::LowresPool> lowres_pool_;
  bool keep_pictures_ = true;
};

// Pictures an IDR's rate decision looks at: itself and the ones after it up to this count.
inline constexpr size_t kIdrSpan = 6;

// The picture's global motion: the most common non-zero vector of a lowres motion field, when
// at least 1/64 of its macroblocks (and 8) share it; a scroll moves most of a screen by one.
std::optional<Mv> dominant_motion(const std::vector<Mv>& field);

// Worker counts for a picture of mb_count macroblocks on `parallelism` CPUs: picture threads
// and lookahead threads.
std::pair<size_t, size_t> thread_counts(size_t parallelism, uint64_t mb_count);

}  // namespace video_encoder::encoder
