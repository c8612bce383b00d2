// The encoder's picture order (IDR, P and B pictures with their reference lists) and the row loop
// of its picture job.
#include "encoder/job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bits.h"
#include "dsp/kernels.h"
#include "dsp/mc.h"

namespace video_encoder::encoder {
namespace {

// Change stamps of dst against the picture ingested before it.
void stamp(frame::Frame& dst, const frame::Frame* prev) {
  const size_t cols = dst.y.width / 16, rows = dst.y.height / 16;
  dst.stamps.assign(cols * rows, dst.index);
  if (prev == nullptr) return;
  const dsp::Kernels& k = dsp::kernels();
  for (size_t m = 0; m < rows; ++m) {
    for (size_t c = 0; c < cols; ++c) {
      const ptrdiff_t x = static_cast<ptrdiff_t>(16 * c), y = static_cast<ptrdiff_t>(16 * m);
      const bool changed = k.max_abs_diff(dst.y.at(x, y), dst.y.stride, prev->y.at(x, y),
                                          prev->y.stride, 16, 16) > 0 ||
                           k.max_abs_diff(dst.u.at(x / 2, y / 2), dst.u.stride,
                                          prev->u.at(x / 2, y / 2), prev->u.stride, 8, 8) > 0 ||
                           k.max_abs_diff(dst.v.at(x / 2, y / 2), dst.v.stride,
                                          prev->v.at(x / 2, y / 2), prev->v.stride, 8, 8) > 0;
      const size_t i = m * cols + c;
      if (!changed) dst.stamps[i] = i < prev->stamps.size() ? prev->stamps[i] : prev->index;
    }
  }
}

// Copies row `from` of a plane, side borders included, into rows from + 1 .. from + count (or,
// with count negative, the rows above it).
void repeat_row(frame::Plane& p, ptrdiff_t from, int count) {
  const ptrdiff_t pad = static_cast<ptrdiff_t>(p.pad);
  const uint8_t* row = p.at(-pad, from);
  const int step = count < 0 ? -1 : 1;
  for (int k = 1; k <= std::abs(count); ++k)
    std::memcpy(p.at(-pad, from + step * k), row, p.stride);
}

refpic::ColocatedMb colocated_of(const enc::MbRecord& r) {
  refpic::ColocatedMb c;
  if (mb::is_intra(r.kind)) return c;
  static constexpr int kCorner[4] = {0, 3, 12, 15};
  for (int q = 0; q < 4; ++q) {
    const int l = r.ref[0][q] >= 0 ? 0 : 1;
    c.mv[q] = r.mv[l][kCorner[q]];
    c.ref_idx[q] = r.ref[l][q];
  }
  return c;
}

}  // namespace

void ingest(const InputPicture& in, size_t width, size_t height, frame::Frame& dst,
            const frame::Frame* prev) {
  auto copy_plane = [](const uint8_t* s, size_t stride, size_t w, size_t h, frame::Plane& p) {
    for (size_t y = 0; y < p.height; ++y) {
      const uint8_t* row = s + std::min(y, h - 1) * stride;
      uint8_t* d = p.at(0, static_cast<ptrdiff_t>(y));
      std::memcpy(d, row, w);
      if (p.width > w) std::memset(d + w, row[w - 1], p.width - w);
    }
    p.pad_all();
  };
  copy_plane(in.y, in.y_stride, width, height, dst.y);
  copy_plane(in.u, in.c_stride, width / 2, height / 2, dst.u);
  copy_plane(in.v, in.c_stride, width / 2, height / 2, dst.v);
  stamp(dst, prev);
}

Packet run_picture_job(PictureJob& job) {
  const headers::StreamParams& sp = *job.params;
  const config::EncoderConfig& c = *job.config;
  frame::Frame& recon = *job.recon->frame;
  enc::FrameEnc fe(job.params, c.analysis, job.quant, job.source.get(), &recon, job.slice.kind,
                   job.slice.qp);
  fe.refs[0] = job.list0;
  fe.refs[1] = job.list1;
  fe.num_refs[0] = static_cast<int>(job.list0.size());
  fe.num_refs[1] = static_cast<int>(job.list1.size());
  fe.pic_qp_f = job.qp_float;
  if (c.aq_strength > 0.0f && c.aq_mode != 0) {
    fe.qp_offsets =
        enc::aq_offsets(*job.source, fe.mb_width, fe.mb_height, c.aq_mode, c.aq_strength);
  }
  const size_t mbs = static_cast<size_t>(fe.mb_width) * fe.mb_height;
  if (!job.is_ref && job.slice.kind == headers::kSliceB && !c.full_recon) {
    refpic::RefPic& rp = *job.recon;
    rp.skip_marks.assign(mbs, 0);
    rp.skip_lists.assign(mbs, 0);
    rp.skip_l0 = job.list0.at(0);
    rp.skip_l1 = job.list1.at(0);
    fe.skip_marks = &rp.skip_marks;
    fe.skip_lists = &rp.skip_lists;
    fe.defer_skip = true;
  }
  if (job.is_ref) job.recon->colocated.assign(mbs, refpic::ColocatedMb{});
  bits::BitWriter w(256);
  headers::write_slice_header(w, sp, job.slice);
  if (sp.cabac) {
    while (!w.byte_aligned()) w.put_bit(true);
  }
  fe.bw = std::move(w);
  const int luma_h = static_cast<int>(recon.y.height), chroma_h = static_cast<int>(recon.u.height);
  const bool hpel = c.analysis.subme != 0 && job.is_ref && recon.hpel != nullptr;
  recon.lazy_hpel = c.lazy_hpel != 0;
  int final_rows = 0, next_hpel = -62;
  auto hpel_rows = [&](int end) {
    const int W = static_cast<int>(recon.y.width);
    const ptrdiff_t st = static_cast<ptrdiff_t>(recon.y.stride);
    for (; next_hpel < end; ++next_hpel) {
      dsp::mc::hpel_row(recon.y.at(-62, next_hpel), st, recon.hpel->h.at(-62, next_hpel),
                        recon.hpel->v.at(-62, next_hpel), recon.hpel->c.at(-62, next_hpel),
                        static_cast<size_t>(W + 123));
    }
  };
  for (int r = 0; r < fe.mb_height; ++r) {
    int32_t target = 16 * r + static_cast<int32_t>(c.analysis.mv_range_v) + 20;
    if (target >= 16 * fe.mb_height) target = refpic::kComplete;
    for (const auto& ref : job.list0) ref->wait(target);
    for (const auto& ref : job.list1) ref->wait(target);
    fe.mb_y = r;
    for (int x = 0; x < fe.mb_width; ++x) {
      fe.mb_x = x;
      fe.mb_index = r * fe.mb_width + x;
      fe.encode_mb();
    }
    fe.save_line(r);
    if (sp.deblock) {
      for (int x = 0; x < fe.mb_width; ++x) fe.deblock_mb(x, r);
    }
    if (job.is_ref) {
      for (int x = 0; x < fe.mb_width; ++x) {
        const size_t i = static_cast<size_t>(r * fe.mb_width + x);
        job.recon->colocated[i] = colocated_of(fe.mbs[i]);
      }
    }
    const bool last = r + 1 == fe.mb_height;
    const int p = last ? luma_h : 16 * r + (sp.deblock ? 13 : 16);
    recon.y.pad_rows_lr(static_cast<size_t>(final_rows), static_cast<size_t>(p));
    const int q = last ? chroma_h : p / 2;
    recon.u.pad_rows_lr(static_cast<size_t>(final_rows / 2), static_cast<size_t>(q));
    recon.v.pad_rows_lr(static_cast<size_t>(final_rows / 2), static_cast<size_t>(q));
    final_rows = p;
    if (r == 0) {
      // The border above is written before any row counts as ready: a recycled picture holds
      // the samples of an earlier one there.
      if (hpel && !recon.lazy_hpel) recon.mark_tiles_done();
      repeat_row(recon.y, 0, -static_cast<int>(recon.y.pad));
      repeat_row(recon.u, 0, -static_cast<int>(recon.u.pad));
      repeat_row(recon.v, 0, -static_cast<int>(recon.v.pad));
    }
    if (!last) {
      if (hpel && p - 3 > next_hpel) {
        if (recon.lazy_hpel) {
          recon.luma_rows_ready.store(p, std::memory_order_release);
          next_hpel = p - 3;
        } else {
          hpel_rows(p - 3);
        }
      }
      job.recon->publish(p - 3);
    } else {
      repeat_row(recon.y, luma_h - 1, static_cast<int>(recon.y.pad));
      repeat_row(recon.u, chroma_h - 1, static_cast<int>(recon.u.pad));
      repeat_row(recon.v, chroma_h - 1, static_cast<int>(recon.v.pad));
      if (hpel) {
        if (recon.lazy_hpel) {
          recon.luma_rows_ready.store(luma_h + 64, std::memory_order_release);
        } else {
          hpel_rows(luma_h + 61);
        }
      }
      job.recon->publish(refpic::kComplete);
    }
  }
  const std::vector<uint8_t> slice = fe.finish_slice();
  Packet out;
  out.data = job.prefix;
  out.data.reserve(out.data.size() + slice.size() + slice.size() / 64 + 8);
  const uint8_t nal_type = job.slice.idr ? 5 : 1;
  const uint8_t header[5] = {0, 0, 0, 1,
                             static_cast<uint8_t>((job.slice.nal_ref_idc << 5) | nal_type)};
  out.data.insert(out.data.end(), header, header + 5);
  bits::escape_into(out.data, slice);
  out.index = job.index;
  out.bits = 8 * out.data.size();
  out.qp = job.slice.qp;
  out.slice_type = job.slice.kind;
  out.fast_skip_count = fe.fast_skip_count;
  out.picture = job.recon;
  return out;
}

Status Encoder::make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out) {
  std::unique_ptr<Encoder> e(new Encoder());
  e->config_ = config;
  if (Status s = e->config_.validate(); !s.ok()) return s;
  e->params_ =
      std::make_shared<const headers::StreamParams>(headers::StreamParams::from_config(e->config_));
  e->quant_ = std::make_shared<const quant::QuantTables>(
      quant::QuantTables::make(e->config_.deadzones[0], e->config_.deadzones[1]));
  const size_t w = 16 * e->params_->mb_width, h = 16 * e->params_->mb_height;
  e->source_pool_ = frame::FramePool::make(w, h, false);
  e->ref_pool_ = frame::FramePool::make(w, h, e->config_.analysis.subme != 0);
  e->nonref_pool_ = frame::FramePool::make(w, h, false);
  *out = std::move(e);
  return {};
}

std::vector<uint8_t> Encoder::parameter_sets() const {
  std::vector<uint8_t> out;
  headers::write_sps(out, *params_);
  headers::write_pps(out, *params_);
  return out;
}

std::shared_ptr<refpic::RefPic> Encoder::code(const Waiting& w, uint8_t kind, bool is_ref,
                                              std::vector<std::shared_ptr<refpic::RefPic>> list0,
                                              std::vector<std::shared_ptr<refpic::RefPic>> list1,
                                              std::vector<Packet>* out) {
  const uint64_t index = w.source->index;
  const bool idr = kind == headers::kSliceI;
  if (idr) {
    idr_index_ = index;
    frame_num_ = 0;
  }
  const int32_t poc = static_cast<int32_t>(2 * (index - idr_index_));
  PictureJob job;
  job.params = params_;
  job.quant = quant_;
  job.config = &config_;
  job.source = w.source;
  job.recon = std::make_shared<refpic::RefPic>(is_ref ? ref_pool_->get() : nonref_pool_->get(),
                                               w.source, poc, static_cast<int32_t>(frame_num_));
  job.list0 = std::move(list0);
  job.list1 = std::move(list1);
  job.index = index;
  job.qp_float = w.qp;
  job.is_ref = is_ref;
  headers::SliceParams& s = job.slice;
  if (idr) {
    if (!headers_written_ || config_.repeat_headers) {
      headers::write_sps(job.prefix, *params_);
      headers::write_pps(job.prefix, *params_);
    }
    if (!headers_written_) headers::write_sei_version(job.prefix, headers::kVersionText);
    headers_written_ = true;
    s.idr_pic_id = idr_count_ % 2;
    idr_count_ += 1;
  }
  s.first_mb = 0;
  s.frame_num = frame_num_;
  s.poc_lsb = static_cast<uint32_t>(poc);
  s.num_ref_l0 = static_cast<uint32_t>(std::max<size_t>(job.list0.size(), 1));
  s.qp = static_cast<int32_t>(std::round(w.qp));
  s.cabac_init_idc = 0;
  s.idr = idr;
  s.direct_spatial = true;
  s.kind = kind;
  s.nal_ref_idc = idr ? 3 : is_ref ? 2 : 0;
  out->push_back(run_picture_job(job));
  if (is_ref) frame_num_ = (frame_num_ + 1) % (1u << params_->log2_max_frame_num);
  return job.recon;
}

void Encoder::code_waiting(bool idr, std::vector<Packet>* out) {
  if (waiting_.empty()) return;
  const Waiting anchor = waiting_.back();
  waiting_.pop_back();
  std::vector<std::shared_ptr<refpic::RefPic>> past;
  if (idr) {
    anchors_.clear();
  } else {
    for (size_t i = 0; i < anchors_.size() && i < config_.refs; ++i) past.push_back(anchors_[i]);
  }
  const std::shared_ptr<refpic::RefPic> a =
      code(anchor, idr ? headers::kSliceI : headers::kSliceP, true, past, {}, out);
  // The decoder's window keeps num_ref_frames pictures, the new anchor among them.
  if (past.size() + 1 > params_->num_ref_frames) past.resize(params_->num_ref_frames - 1);
  for (const Waiting& b : waiting_) code(b, headers::kSliceB, false, past, {a}, out);
  waiting_.clear();
  anchors_.push_front(a);
  while (anchors_.size() > std::max<size_t>(config_.refs, 1)) anchors_.pop_back();
}

Status Encoder::encode_picture(const InputPicture& in, float qp, std::vector<Packet>* out) {
  if (!(qp >= 0.0f && qp <= 51.0f)) {
    return Error::invalid_argument("picture QP must lie in 0..51");
  }
  if (in.y == nullptr || in.u == nullptr || in.v == nullptr || in.y_stride < config_.width ||
      in.c_stride < config_.width / 2) {
    return Error::invalid_argument("input picture planes are missing or too narrow");
  }
  frame::PooledFrame source = source_pool_->get();
  source->index = pictures_;
  ingest(in, config_.width, config_.height, *source, prev_source_.get());
  prev_source_ = source;
  const bool idr = pictures_ % std::max(config_.keyint, 1u) == 0;
  pictures_ += 1;
  if (idr) {
    // Pictures still waiting end on a P picture of their own: B pictures never span an IDR.
    code_waiting(false, out);
    waiting_.push_back({source, qp});
    code_waiting(true, out);
    return {};
  }
  waiting_.push_back({source, qp});
  if (anchors_.empty() || waiting_.size() > config_.bframes) code_waiting(false, out);
  return {};
}

Status Encoder::flush(std::vector<Packet>* out) {
  code_waiting(false, out);
  return {};
}

}  // namespace video_encoder::encoder
