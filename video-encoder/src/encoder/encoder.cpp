// The encoder object: construction, the ingest of one picture with its lookahead job, and the
// collection of finished pictures.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "enc/picture_coder.h"

namespace video_encoder::encoder {

// Builds the encoder and moves pictures through its two queues. encode_picture() copies the input
// into pooled frames, queues its analysis on the lookahead pool and appends a Pending entry;
// dispatch() and drain() then submit pictures and hand back finished packets. collect_one() takes
// from the front of in_flight_, which keeps coding order, and reports each size to rate control.
// The queues have no lock here, so calls on one encoder must not overlap.
std::pair<size_t, size_t> thread_counts(size_t parallelism, uint64_t mb_count) {
  size_t threads = parallelism;
  // With 8 CPUs, 8160 macroblocks give 16 picture threads and 5 for the lookahead, 10000 give 12
  // and 4, and 20000 give 8 and 2.
  if (mb_count < 8161) {
    threads *= 2;
  } else if (mb_count < 14401) {
    threads = threads * 3 / 2;
  }
  // Below 3 threads the division would leave the lookahead with 0 workers.
  const size_t lookahead = threads < 3 ? 1 : std::min<size_t>(threads / 3, 6);
  return {threads, lookahead};
}

Status Encoder::make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out,
                     size_t parallelism) {
  config::EncoderConfig c = config;
  // A failed validation returns before anything is built and leaves *out untouched.
  if (Status s = c.validate(); !s.ok()) return s;
  std::unique_ptr<Encoder> e(new Encoder());
  e->config_ = std::make_shared<const config::EncoderConfig>(c);
  e->params_ = std::make_shared<const headers::StreamParams>(
      headers::StreamParams::from_config(c, /*b_reference=*/true));
  e->quant_ = std::make_shared<const quant::QuantTables>(
      quant::QuantTables::make(c.deadzones[0], c.deadzones[1]));
  const uint64_t mbs = e->params_->mb_width * e->params_->mb_height;
  // Frames have the size of whole macroblocks, so a height of 1080 gets 1088 rows; ingest() fills
  // the surplus.
  const size_t w = 16 * e->params_->mb_width, h = 16 * e->params_->mb_height;
  e->source_pool_ = frame::FramePool::make(w, h, false);
  e->ref_pool_ = frame::FramePool::make(w, h, c.analysis.subme != 0);
  e->nonref_pool_ = frame::FramePool::make(w, h, false);
  e->lowres_pool_ = lookahead::LowresPool::make(e->params_->mb_width, e->params_->mb_height);
  const auto [threads, lookahead] =
      thread_counts(parallelism > 0 ? parallelism : threadpool::available_parallelism(), mbs);
  e->threads_ = threads;
  e->lookahead_threads_ = lookahead;
  // Every decision reads only pictures that are always queued when it is taken, so that the
  // stream does not depend on how many lookahead threads run ahead.
  e->min_pending_ = std::max<size_t>(2 * lookahead + c.rc_lookahead + c.bframes, kIdrSpan);
  // The + 1 keeps the limit above zero when the division truncates: 16 threads at 6 quarters give
  // 25, 1 thread at 3 quarters gives 1.
  e->max_in_flight_ = threads * c.in_flight_quarters / 4 + 1;
  e->pool_ = std::make_unique<threadpool::ThreadPool>(threads);
  e->lookahead_pool_ = std::make_unique<threadpool::ThreadPool>(lookahead);
  e->rc_ = std::make_unique<ratecontrol::RateCtl>(c, mbs);
  *out = std::move(e);
  return {};
}

Encoder::~Encoder() {
  // Queued jobs still run to their end; their results are dropped with the queues.
  if (pool_) pool_->close();
  // Either pool is still null if make() is left by an exception before creating it.
  if (lookahead_pool_) lookahead_pool_->close();
}

std::vector<uint8_t> Encoder::parameter_sets() const {
  std::vector<uint8_t> out;
  headers::write_sps(out, *params_);
  headers::write_pps(out, *params_);
  return out;
}

Status Encoder::encode_picture(const SourcePicture& in, bool force_idr, std::vector<Packet>* out) {
  const config::EncoderConfig& c = *config_;
  // Checked before any state changes, so a rejected picture uses up no index.
  if (in.y == nullptr || in.u == nullptr || in.v == nullptr || in.y_stride < c.width ||
      in.c_stride < c.width / 2) {
    return Error::invalid_argument("input picture planes are missing or too narrow");
  }
  // Without these two, the forced picture is analysed with no predecessor. The picture after it
  // sees only this one, so neither gets B costs.
  if (force_idr) {
    lowres_last_.reset();
    lowres_before_.reset();
  }
  const uint64_t index = input_count_++;
  frame::PooledFrame picture = source_pool_->get();
  // Must be set before ingest(), which fills the change stamps with it.
  picture->index = index;
  std::shared_ptr<lookahead::Lowres> lowres = lowres_pool_->get();
  // The change stamps are compared on the lookahead pool and completed in input order when the
  // result is taken.
  ingest(in, c.width, c.height, *picture, nullptr, lowres.get());
  frame::PooledFrame previous = std::move(last_picture_);
  last_picture_ = picture;
  lowres->plane.pad_all();
  std::shared_ptr<const lookahead::Lowres> prev = lowres_last_, prev2 = lowres_before_;
  lowres_before_ = prev;
  lowres_last_ = lowres;

  // The analysis runs on the lookahead pool; AQ offsets are computed there too.
  auto promise = std::make_shared<std::promise<LookaheadResult>>();
  Pending p;
  p.analysis_rx = promise->get_future();
  const bool aq = c.aq_strength > 0.0f && c.aq_mode != 0;
  const bool fast = c.fast_lookahead != 0;
  const int mbw = static_cast<int>(params_->mb_width), mbh = static_cast<int>(params_->mb_height);
  const uint32_t aq_mode = c.aq_mode;
  const float aq_strength = c.aq_strength;
  const bool b_costs = c.bframes > 0;
  // The job may run after this call has returned, so it captures values and shared pointers, and
  // neither this nor a reference.
  if (!lookahead_pool_->execute([promise, lowres, prev, prev2, picture, previous, aq, fast, mbw,
                                 mbh, aq_mode, aq_strength, b_costs] {
        LookaheadResult r;
        auto a = std::make_shared<lookahead::FrameAnalysis>(
            lookahead::analyse_ext(*lowres, prev.get(), fast ? 2 : 8, fast));
        // Has to precede the move into r.analysis, which is a pointer to const.
        if (aq) a->apply_aq(enc::aq_offsets(*picture, mbw, mbh, aq_mode, aq_strength));
        r.analysis = std::move(a);
        if (previous) r.changed = changed_macroblocks(*picture, *previous);
        // For picture 7 this costs 7 predicted from 5, and 6 as a B picture between 5 and 7.
        if (b_costs && prev && prev2) {
          const uint64_t h = lookahead::analyse_ext(*lowres, prev2.get(), 4, true).inter_sum;
          r.b_costs = std::make_pair(h, lookahead::b_cost(*prev, *prev2, *lowres));
        }
        promise->set_value(std::move(r));
      })) {
    fatal("pool closed");
  }
  p.picture = std::move(picture);
  p.index = index;
  p.force_idr = force_idr;
  pending_.push_back(std::move(p));
  dispatch(false, out);
  drain(out);
  return {};
}

void Encoder::drain(std::vector<Packet>* out) {
  while (!in_flight_.empty()) {
    InFlight& f = in_flight_.front();
    // Stops at the first unfinished picture even if later ones are done, since packets leave in
    // coding order.
    if (f.packet.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    out->push_back(collect_one());
  }
}

Packet Encoder::collect_one() {
  if (in_flight_.empty()) fatal("nothing in flight");
  InFlight f = std::move(in_flight_.front());
  in_flight_.pop_front();
  Packet p;
  try {
    // Blocks until the job ends; a promise destroyed without a value shows up as future_error.
    p = f.packet.get();
  } catch (const std::future_error&) {
    fatal("encoder worker died");
  }
  // Each size is reported with the decision that led to it, in coding order and not in order of
  // completion.
  rc_->feedback(f.decision, p.bits);
  if (!keep_pictures_) p.picture.reset();
  return p;
}

void Encoder::finish(std::vector<Packet>* out) {
  // Has to come first, because the loop below empties in_flight_ and does not look at pending_.
  dispatch(true, out);
  while (!in_flight_.empty()) out->push_back(collect_one());
}

}  // namespace video_encoder::encoder
