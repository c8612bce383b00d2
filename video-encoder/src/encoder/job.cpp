// The row loop of the picture job, and the ingest.
#include "encoder/job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "bits.h"
#include "dsp/kernels.h"
#include "dsp/mc.h"

namespace video_encoder::encoder {
namespace {

// Copies input pictures into padded frames, tracks which macroblocks changed, and codes one
// picture row by row. ingest() may split the copy over helper threads; change stamps are set there
// when the previous picture is given, or later through changed_macroblocks() and resolve_stamps().
// run_picture_job() waits for enough rows of its references before each macroblock row, then
// codes, deblocks, pads and publishes its own rows for the jobs that wait on it. Data must be
// complete before the publish() that covers it.
bool mb_changed(const frame::Frame& a, const frame::Frame& b, size_t col, size_t row) {
  const dsp::Kernels& k = dsp::kernels();
  const ptrdiff_t x = static_cast<ptrdiff_t>(16 * col), y = static_cast<ptrdiff_t>(16 * row);
  // Chroma planes have half the size both ways, so a 16x16 luma block goes with two 8x8 blocks;
  // the first difference ends the test.
  return !k.same_block(a.y.at(x, y), a.y.stride, b.y.at(x, y), b.y.stride, 16, 16) ||
         !k.same_block(a.u.at(x / 2, y / 2), a.u.stride, b.u.at(x / 2, y / 2), b.u.stride, 8, 8) ||
         !k.same_block(a.v.at(x / 2, y / 2), a.v.stride, b.v.at(x / 2, y / 2), b.v.stride, 8, 8);
}

// Change stamps of macroblock rows first..end of dst against the picture ingested before it
// (dst.stamps already holds dst's own index everywhere).
void stamp_rows(frame::Frame& dst, const frame::Frame* prev, size_t first, size_t end) {
  const size_t cols = dst.y.width / 16;
  if (prev == nullptr) return;
  for (size_t m = first; m < end; ++m) {
    for (size_t c = 0; c < cols; ++c) {
      const size_t i = m * cols + c;
      if (!mb_changed(dst, *prev, c, m)) {
        // An unchanged macroblock inherits the older stamp: if it last changed in picture 5,
        // pictures 6 and 7 also carry 5. This needs the stamps of prev to be final.
        dst.stamps[i] = i < prev->stamps.size() ? prev->stamps[i] : prev->index;
      }
    }
  }
}

// Copies row `from` of a plane, side borders included, into rows from + 1 .. from + count (or,
// with count negative, the rows above it).
void repeat_row(frame::Plane& p, ptrdiff_t from, int count) {
  const ptrdiff_t pad = static_cast<ptrdiff_t>(p.pad);
  // Starting at -pad and copying a full stride takes both side borders along, so they must be
  // filled before the call.
  const uint8_t* row = p.at(-pad, from);
  const int step = count < 0 ? -1 : 1;
  for (int k = 1; k <= std::abs(count); ++k)
    std::memcpy(p.at(-pad, from + step * k), row, p.stride);
}

refpic::ColocatedMb colocated_of(const enc::MbRecord& r) {
  refpic::ColocatedMb c;
  // Intra macroblocks have no motion and keep the default record.
  if (mb::is_intra(r.kind)) return c;
  // Corner 4x4 blocks in raster order, one for each 8x8 quarter.
  static constexpr int kCorner[4] = {0, 3, 12, 15};
  for (int q = 0; q < 4; ++q) {
    // List 0 wins when a quarter uses both lists; list 1 is read only when list 0 is unused.
    const int l = r.ref[0][q] >= 0 ? 0 : 1;
    c.mv[q] = r.mv[l][kCorner[q]];
    c.ref_idx[q] = r.ref[l][q];
  }
  return c;
}

}  // namespace

std::vector<uint8_t> changed_macroblocks(const frame::Frame& cur, const frame::Frame& prev) {
  const size_t cols = cur.y.width / 16, rows = cur.y.height / 16;
  // The result goes to a separate vector instead of the stamps, because the stamps of prev may not
  // be final while lookahead jobs run side by side.
  std::vector<uint8_t> out(cols * rows);
  for (size_t m = 0; m < rows; ++m) {
    for (size_t c = 0; c < cols; ++c) out[m * cols + c] = mb_changed(cur, prev, c, m) ? 1 : 0;
  }
  return out;
}

void resolve_stamps(frame::Frame& cur, const frame::Frame& prev,
                    const std::vector<uint8_t>& changed) {
  // Call in input order. If picture 7 were resolved before 6, an unchanged macroblock would get 6
  // even where 6 itself inherited 5. An empty vector, as for the first picture, leaves each stamp
  // at the picture's own index.
  for (size_t i = 0; i < changed.size() && i < cur.stamps.size(); ++i) {
    if (changed[i] == 0) cur.stamps[i] = i < prev.stamps.size() ? prev.stamps[i] : prev.index;
  }
}

size_t ingest_bands(size_t width, size_t height, size_t mb_rows) {
  // 1920x1080 is 2073600 samples and stays on the calling thread; 3840x2160 is 8294400 and uses up
  // to 4 bands.
  if (width * height < 3000000 || mb_rows <= 1) return 1;
  return std::min<size_t>(mb_rows, 4);
}

void ingest(const SourcePicture& in, size_t width, size_t height, frame::Frame& dst,
            const frame::Frame* prev, lookahead::Lowres* lowres) {
  const size_t mb_rows = dst.y.height / 16;
  // Each macroblock starts as changed in this picture; stamp_rows() overwrites only the unchanged
  // ones.
  dst.stamps.assign((dst.y.width / 16) * mb_rows, dst.index);
  auto copy_rows = [](const uint8_t* s, size_t stride, size_t w, size_t h, frame::Plane& p,
                      size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      // Rows past the input repeat its last one: with h = 1080, rows 1080 to 1087 copy row 1079.
      // The memset below does the same to the right.
      const uint8_t* row = s + std::min(y, h - 1) * stride;
      uint8_t* d = p.at(0, static_cast<ptrdiff_t>(y));
      std::memcpy(d, row, w);
      if (p.width > w) std::memset(d + w, row[w - 1], p.width - w);
    }
  };
  // Macroblock rows first..end: samples, change stamps and the half-resolution rows.
  auto rows = [&](size_t first, size_t end) {
    copy_rows(in.y, in.y_stride, width, height, dst.y, 16 * first, 16 * end);
    copy_rows(in.u, in.c_stride, width / 2, height / 2, dst.u, 8 * first, 8 * end);
    copy_rows(in.v, in.c_stride, width / 2, height / 2, dst.v, 8 * first, 8 * end);
    // Comparison and downscaling read dst, so they follow the copies.
    stamp_rows(dst, prev, first, end);
    if (lowres != nullptr) lowres->downscale_rows(dst.y, first, end);
  };
  const size_t bands = ingest_bands(width, height, mb_rows);
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < bands; ++k) {
    // Neighbouring bands share their bound, so no row is lost or copied twice: 135 rows in 4 bands
    // split at 33, 67 and 101.
    helpers.emplace_back(rows, k * mb_rows / bands, (k + 1) * mb_rows / bands);
  }
  rows(0, mb_rows / bands);
  // The helpers use this function's locals by reference, and padding needs the finished edge
  // samples.
  for (std::thread& t : helpers) t.join();
  dst.y.pad_all();
  dst.u.pad_all();
  dst.v.pad_all();
}

std::vector<float> TreeSpec::resolve() const {
  return lookahead::mbtree_offsets(analyses, strength);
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
  // The hints are moved out here and the offsets below, so a job can run only once.
  fe.la_mvs[0] = std::move(job.la_hints0);
  fe.la_mvs[1] = std::move(job.la_hints1);
  fe.global_mv[0] = job.global_mv0;
  fe.global_mv[1] = job.global_mv1;
  const size_t mbs = static_cast<size_t>(fe.mb_width) * fe.mb_height;
  // Offsets already computed for the picture take precedence; otherwise they are derived here, or
  // stay empty with AQ off.
  if (job.qp_offsets) {
    fe.qp_offsets = std::move(*job.qp_offsets);
  } else if (c.aq_strength > 0.0f && c.aq_mode != 0) {
    fe.qp_offsets =
        enc::aq_offsets(*job.source, fe.mb_width, fe.mb_height, c.aq_mode, c.aq_strength);
  }
  if (job.tree) {
    const std::vector<float> tree = job.tree->resolve();
    // Lets go of what the spec holds before the long coding loop.
    job.tree.reset();
    if (fe.qp_offsets.empty()) {
      fe.qp_offsets = tree;
    } else {
      // Both offsets add up per macroblock: 1.0 from AQ and -2.5 from the tree give -1.5.
      for (size_t i = 0; i < fe.qp_offsets.size() && i < tree.size(); ++i) {
        fe.qp_offsets[i] += tree[i];
      }
    }
  }
  if (!job.is_ref && job.slice.kind == headers::kSliceB && !c.full_recon) {
    refpic::RefPic& rp = *job.recon;
    rp.skip_marks.assign(mbs, 0);
    rp.skip_lists.assign(mbs, 0);
    // The RefPic keeps both first references alive along with the marks, because it leaves with
    // the packet and outlives the job. at(0) throws if a list is empty.
    rp.skip_l0 = job.list0.at(0);
    rp.skip_l1 = job.list1.at(0);
    fe.skip_marks = &rp.skip_marks;
    fe.skip_lists = &rp.skip_lists;
    fe.defer_skip = true;
  }
  // Sized before the first publish(), so no waiting job sees the vector reallocate.
  if (job.is_ref) job.recon->colocated.assign(mbs, refpic::ColocatedMb{});
  bits::BitWriter w(256);
  headers::write_slice_header(w, sp, job.slice);
  // CABAC slice data starts on a byte boundary, and H.264 fills the gap with one bits.
  if (sp.cabac) {
    while (!w.byte_aligned()) w.put_bit(true);
  }
  fe.bw = std::move(w);
  const int luma_h = static_cast<int>(recon.y.height), chroma_h = static_cast<int>(recon.u.height);
  const bool hpel = c.analysis.subme != 0 && job.is_ref && recon.hpel != nullptr;
  recon.lazy_hpel = c.lazy_hpel != 0;
  // Half-sample rows start inside the top border. Each runs from x = -62 to W + 60, which is W +
  // 123 samples.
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
    // Rows below the picture exist only once the bottom border is written, just before kComplete
    // is published. Example: r = 2 with a vertical range of 64 waits for 32 + 64 + 20 = 116.
    if (target >= 16 * fe.mb_height) target = refpic::kComplete;
    for (const auto& ref : job.list0) ref->wait(target);
    for (const auto& ref : job.list1) ref->wait(target);
    fe.mb_y = r;
    for (int x = 0; x < fe.mb_width; ++x) {
      fe.mb_x = x;
      fe.mb_index = r * fe.mb_width + x;
      fe.encode_mb();
    }
    // Runs before the filter changes the row, since H.264 intra prediction uses samples from
    // before deblocking.
    fe.save_line(r);
    if (sp.deblock) {
      for (int x = 0; x < fe.mb_width; ++x) fe.deblock_mb(x, r);
    }
    if (job.is_ref) {
      for (int x = 0; x < fe.mb_width; ++x) {
        const size_t i = static_cast<size_t>(r * fe.mb_width + x);
        // Stored before this row is published, so a job that waited for it can read the motion.
        job.recon->colocated[i] = colocated_of(fe.mbs[i]);
      }
    }
    const bool last = r + 1 == fe.mb_height;
    // Deblocking the next row still changes up to 3 luma rows above the edge, so only 13 of these
    // 16 are final. Rows 0 and 1 give p = 13 and 29.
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
      // Row 0 already has its side borders, so these copies fill the corners too.
      repeat_row(recon.y, 0, -static_cast<int>(recon.y.pad));
      repeat_row(recon.u, 0, -static_cast<int>(recon.u.pad));
      repeat_row(recon.v, 0, -static_cast<int>(recon.v.pad));
    }
    if (!last) {
      // The six-tap half-sample filter reads 3 rows below its own: row p - 4 is the last one that
      // needs nothing past p - 1.
      if (hpel && p - 3 > next_hpel) {
        if (recon.lazy_hpel) {
          // In lazy mode no half-sample row is computed here; the release store announces how many
          // luma rows may be read for it.
          recon.luma_rows_ready.store(p, std::memory_order_release);
          next_hpel = p - 3;
        } else {
          hpel_rows(p - 3);
        }
      }
      // Comes after padding and interpolation, because waiting jobs read those results as soon as
      // they wake.
      job.recon->publish(p - 3);
    } else {
      repeat_row(recon.y, luma_h - 1, static_cast<int>(recon.y.pad));
      repeat_row(recon.u, chroma_h - 1, static_cast<int>(recon.u.pad));
      repeat_row(recon.v, chroma_h - 1, static_cast<int>(recon.v.pad));
      if (hpel) {
        if (recon.lazy_hpel) {
          recon.luma_rows_ready.store(luma_h + 64, std::memory_order_release);
        } else {
          // The last row, luma_h + 60, reads down to luma_h + 63, so the bottom border has to be
          // there first.
          hpel_rows(luma_h + 61);
        }
      }
      job.recon->publish(refpic::kComplete);
    }
  }
  const std::vector<uint8_t> slice = fe.finish_slice();
  Packet out;
  out.data = job.prefix;
  // The slack is only an estimate for escape bytes; the vector still grows if more are needed.
  out.data.reserve(out.data.size() + slice.size() + slice.size() / 64 + 8);
  const uint8_t nal_type = job.slice.idr ? 5 : 1;
  const uint8_t header[5] = {0, 0, 0, 1,
                             static_cast<uint8_t>((job.slice.nal_ref_idc << 5) | nal_type)};
  out.data.insert(out.data.end(), header, header + 5);
  // Only the payload is escaped, so the start code above stays recognisable.
  bits::escape_into(out.data, slice);
  out.index = job.index;
  // Counts the prefix, start code and escape bytes too; collect_one() feeds this number to rate
  // control.
  out.bits = 8 * out.data.size();
  out.qp = job.slice.qp;
  out.slice_type = job.slice.kind;
  out.fast_skip_count = fe.fast_skip_count;
  out.picture = job.recon;
  return out;
}

}  // namespace video_encoder::encoder
