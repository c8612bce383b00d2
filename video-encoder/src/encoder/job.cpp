// The all-intra encoder and the row loop of its picture job.
#include "encoder/job.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bits.h"

namespace video_encoder::encoder {

void ingest(const InputPicture& in, size_t width, size_t height, frame::Frame& dst) {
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
}

Packet run_picture_job(const PictureJob& job) {
  const headers::StreamParams& sp = *job.params;
  const config::EncoderConfig& c = *job.config;
  enc::FrameEnc fe(job.params, c.analysis, job.quant, job.source, job.recon, job.slice.kind,
                   job.slice.qp);
  fe.pic_qp_f = job.qp_float;
  if (c.aq_strength > 0.0f && c.aq_mode != 0) {
    fe.qp_offsets =
        enc::aq_offsets(*job.source, fe.mb_width, fe.mb_height, c.aq_mode, c.aq_strength);
  }
  bits::BitWriter w(256);
  headers::write_slice_header(w, sp, job.slice);
  if (sp.cabac) {
    while (!w.byte_aligned()) w.put_bit(true);
  }
  fe.bw = std::move(w);
  const size_t luma_h = job.recon->y.height, chroma_h = job.recon->u.height;
  size_t final_rows = 0;
  for (int r = 0; r < fe.mb_height; ++r) {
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
    const bool last = r + 1 == fe.mb_height;
    const size_t p = last ? luma_h : 16 * static_cast<size_t>(r) + (sp.deblock ? 13 : 16);
    job.recon->y.pad_rows_lr(final_rows, p);
    const size_t q = last ? chroma_h : p / 2;
    job.recon->u.pad_rows_lr(final_rows / 2, q);
    job.recon->v.pad_rows_lr(final_rows / 2, q);
    final_rows = p;
  }
  job.recon->y.pad_all();
  job.recon->u.pad_all();
  job.recon->v.pad_all();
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
  return out;
}

Status Encoder::make(const config::EncoderConfig& config, std::unique_ptr<Encoder>* out) {
  std::unique_ptr<Encoder> e(new Encoder());
  e->config_ = config;
  if (Status s = e->config_.validate(); !s.ok()) return s;
  if (e->config_.analysis.trellis > 0) return Error::invalid_argument(kNoTrellis);
  e->params_ =
      std::make_shared<const headers::StreamParams>(headers::StreamParams::from_config(e->config_));
  e->quant_ = std::make_shared<const quant::QuantTables>(
      quant::QuantTables::make(e->config_.deadzones[0], e->config_.deadzones[1]));
  const size_t w = 16 * e->params_->mb_width, h = 16 * e->params_->mb_height;
  e->source_ = frame::Frame::with_hpel(w, h, false);
  e->recon_ = frame::Frame::with_hpel(w, h, false);
  *out = std::move(e);
  return {};
}

std::vector<uint8_t> Encoder::parameter_sets() const {
  std::vector<uint8_t> out;
  headers::write_sps(out, *params_);
  headers::write_pps(out, *params_);
  return out;
}

Status Encoder::encode_picture(const InputPicture& in, float qp, Packet* out) {
  if (!(qp >= 0.0f && qp <= 51.0f)) {
    return Error::invalid_argument("picture QP must lie in 0..51");
  }
  if (in.y == nullptr || in.u == nullptr || in.v == nullptr || in.y_stride < config_.width ||
      in.c_stride < config_.width / 2) {
    return Error::invalid_argument("input picture planes are missing or too narrow");
  }
  ingest(in, config_.width, config_.height, *source_);
  PictureJob job;
  job.params = params_;
  job.quant = quant_;
  job.config = &config_;
  job.source = source_.get();
  job.recon = recon_.get();
  job.index = pictures_;
  job.qp_float = qp;
  if (pictures_ == 0 || config_.repeat_headers) {
    headers::write_sps(job.prefix, *params_);
    headers::write_pps(job.prefix, *params_);
  }
  if (pictures_ == 0) headers::write_sei_version(job.prefix, headers::kVersionText);
  headers::SliceParams& s = job.slice;
  s.first_mb = 0;
  s.frame_num = 0;
  s.idr_pic_id = idr_count_ % 2;
  s.poc_lsb = 0;
  s.num_ref_l0 = 1;
  s.qp = static_cast<int32_t>(std::round(qp));
  s.cabac_init_idc = 0;
  s.idr = true;
  s.direct_spatial = true;
  s.kind = headers::kSliceI;
  s.nal_ref_idc = 3;
  *out = run_picture_job(job);
  // The job derives the macroblock QPs from the unrounded picture QP.
  pictures_ += 1;
  idr_count_ += 1;
  return {};
}

}  // namespace video_encoder::encoder
