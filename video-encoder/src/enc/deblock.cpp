// The in-loop deblocking of one macroblock of the reconstructed picture (ITU-T H.264 clause 8.7).
#include <algorithm>
#include <cstdlib>

#include "dsp/deblock.h"
#include "dsp/kernels.h"
#include "enc/picture_coder.h"

namespace video_encoder::enc {
namespace {

// Vectors are in quarter luma samples, so a difference of 4 in either component is one whole
// sample. For example, x of 5 against 1 counts as far apart, while 4 against 1 does not.
bool far_apart(Mv a, Mv b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Maps a 4x4 block in raster order (0 to 15) to the 8x8 quadrant that holds it. Block 6 gives 0 *
// 2 + 2 / 2 = 1, and block 13 gives 1 * 2 + 1 / 2 = 2.
int part8_of(int block) { return (block / 8) * 2 + (block % 4) / 2; }

// Motion rule between block nb of n and block cb of c.
uint8_t motion_bs(const MbRecord& c, int cb, const MbRecord& n, int nb, uint8_t slice_type) {
  // References are stored once per 8x8 quadrant but vectors once per 4x4 block, so the two need
  // different indices.
  const int cp = part8_of(cb), np = part8_of(nb);
  if (slice_type != headers::kSliceB) {
    if (c.ref[0][cp] != n.ref[0][np]) return 1;
    return far_apart(c.mv[0][cb], n.mv[0][nb]) ? 1 : 0;
  }
  const int8_t c0 = c.ref[0][cp], c1 = c.ref[1][cp], n0 = n.ref[0][np], n1 = n.ref[1][np];
  // A negative reference means the list is unused. The counts separate one-list from two-list
  // prediction before any vectors are compared.
  const int cn = (c0 >= 0) + (c1 >= 0), nn = (n0 >= 0) + (n1 >= 0);
  if (cn != nn) return 1;
  if (cn == 1) {
    const int cl = c0 >= 0 ? 0 : 1, nl = n0 >= 0 ? 0 : 1;
    // The same index in different lists names different pictures, so the list has to match as well
    // as the index.
    if (cl != nl || c.ref[cl][cp] != n.ref[nl][np]) return 1;
    return far_apart(c.mv[cl][cb], n.mv[nl][nb]) ? 1 : 0;
  }
  if (cn == 0) return 1;
  // Two vectors each. The lists never share a picture, so only list 0 against list 0 and list 1
  // against list 1 can name the same pictures.
  if (c0 != n0 || c1 != n1) return 1;
  return (far_apart(c.mv[0][cb], n.mv[0][nb]) || far_apart(c.mv[1][cb], n.mv[1][nb])) ? 1 : 0;
}

}  // namespace

// True when every inner edge would get strength 0: no intra, no coefficients, and one reference
// and vector per list. deblock_mb relies on this to drop the inner edges without computing them.
bool uniform_mb(const MbRecord& r) {
  if (mb::is_intra(r.kind) || r.nz_mask != 0) return false;
  for (int l = 0; l < 2; ++l) {
    for (int i = 1; i < 4; ++i) {
      if (r.ref[l][i] != r.ref[l][0]) return false;
    }
    for (int i = 1; i < 16; ++i) {
      if (!(r.mv[l][i] == r.mv[l][0])) return false;
    }
  }
  return true;
}

// Fills one strength for each 4-sample segment of an edge; dir 0 is a vertical edge and dir 1 a
// horizontal one. On edge 0 the other side is the far column or row of n: dir 0, j = 2 pairs block
// 8 with block 11 of the left neighbour. On inner edges the caller passes the same record twice,
// so dir 1, edge 2, j = 1 pairs block 9 with block 5.
void edge_strengths(const MbRecord& c, const MbRecord& n, int dir, int edge, uint8_t slice_type,
                    uint8_t bs[4]) {
  const bool intra = mb::is_intra(c.kind) || mb::is_intra(n.kind);
  for (int j = 0; j < 4; ++j) {
    int cb, nb;
    if (dir == 0) {
      cb = 4 * j + edge;
      nb = edge == 0 ? 4 * j + 3 : 4 * j + edge - 1;
    } else {
      cb = 4 * edge + j;
      nb = edge == 0 ? 12 + j : 4 * (edge - 1) + j;
    }
    // The tests run from the strongest rule to the weakest, and the first that holds decides.
    // Intra gives 4 on the macroblock boundary and 3 inside.
    if (intra) {
      bs[j] = edge == 0 ? 4 : 3;
    } else if (((n.nz_mask >> nb) & 1) || ((c.nz_mask >> cb) & 1)) {
      bs[j] = 2;
    } else {
      bs[j] = motion_bs(c, cb, n, nb, slice_type);
    }
  }
}

// Filters the vertical edges from left to right, then the horizontal ones from top to bottom.
// Later edges read samples changed by earlier ones, so the order affects the result and has to
// match the decoder's.
void FrameEnc::deblock_mb(int mx, int my) {
  const size_t ci = static_cast<size_t>(my) * mb_width + mx;
  const MbRecord& c = mbs[ci];
  const bool uniform = uniform_mb(c);
  // Macroblocks are deblocked in order, so the left and top neighbours' flags are set.
  if (uniform_flags.size() != mbs.size()) uniform_flags.assign(mbs.size(), 0);
  uniform_flags[ci] = uniform ? 1 : 0;
  const int qpc_c = chroma_qp(c.qp, sp->chroma_qp_offset);
  for (int dir = 0; dir < 2; ++dir) {
    for (int edge = 0; edge < 4; ++edge) {
      const MbRecord* n = &c;
      if (edge == 0) {
        if (dir == 0 && mx == 0) continue;
        if (dir == 1 && my == 0) {
          // This is the second and last direction, and a uniform macroblock has no inner edges to
          // filter, so nothing is left to do.
          if (uniform) return;
          continue;
        }
        n = dir == 0 ? &mbs[static_cast<size_t>(my) * mb_width + mx - 1]
                     : &mbs[static_cast<size_t>(my - 1) * mb_width + mx];
      } else {
        if (uniform) break;
        // With the 8x8 transform, edges 1 and 3 lie inside a transform block and are not filtered.
        if (c.t8x8 && (edge & 1)) continue;
      }
      uint8_t bs[4];
      if (edge == 0 && uniform && uniform_flags[static_cast<size_t>(n - mbs.data())] != 0) {
        // Neither side has coefficients or more than one motion: one strength for the edge.
        bs[0] = bs[1] = bs[2] = bs[3] = motion_bs(c, 0, *n, dir == 0 ? 3 : 12, slice_type);
      } else {
        edge_strengths(c, *n, dir, edge, slice_type, bs);
      }
      if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) {
        // The inner edges of a uniform macroblock have strength 0 too, so this direction is
        // finished.
        if (edge == 0 && uniform) break;
        continue;
      }
      // Deferred skips have no samples in recon yet. Both sides have to be filled in before
      // filtering, because a copy made later would overwrite the filtered samples.
      if (defer_skip) {
        materialize_mb(my * mb_width + mx);
        if (n != &c) materialize_mb(static_cast<int>(n - mbs.data()));
      }
      // The average rounds up: 30 and 33 give 32.
      const int qp_av = (n->qp + c.qp + 1) >> 1;
      const int a = qp_av + 2 * sp->deblock_alpha, b = qp_av + 2 * sp->deblock_beta;
      // In H.264 both thresholds are zero for an index below 16, so no sample could change. A QP
      // of 20 with an offset of -3 gives 14 and skips the filter.
      if (a > 15 && b > 15) {
        const int ia = std::clamp(a, 0, 51), ib = std::clamp(b, 0, 51);
        uint8_t* pix = dir == 0 ? recon->y.at(16 * mx + 4 * edge, 16 * my)
                                : recon->y.at(16 * mx, 16 * my + 4 * edge);
        const ptrdiff_t st = static_cast<ptrdiff_t>(recon->y.stride);
        // The first step crosses the edge and the second runs along it, so the two swap with the
        // direction.
        dsp::kernels().deblock_luma(pix, dir == 0 ? 1 : st, dir == 0 ? st : 1,
                                    dsp::deblock::ALPHA[ia], dsp::deblock::BETA[ib], bs, ia);
      }
      // Chroma planes are half size, so luma edges 0 and 2 fall at chroma samples 0 and 4, the
      // borders of the 4x4 chroma transform. The luma strengths are reused.
      if (edge == 0 || edge == 2) {
        // Each side's QP is mapped to chroma before averaging. The mapping is not linear, so
        // averaging first could give another value.
        const int qpc_n = n == &c ? qpc_c : chroma_qp(n->qp, sp->chroma_qp_offset);
        const int cav = (qpc_n + qpc_c + 1) >> 1;
        const int ca = cav + 2 * sp->deblock_alpha, cb = cav + 2 * sp->deblock_beta;
        if (ca > 15 && cb > 15) {
          const int ia = std::clamp(ca, 0, 51), ib = std::clamp(cb, 0, 51);
          for (frame::Plane* pl : {&recon->u, &recon->v}) {
            uint8_t* pix =
                dir == 0 ? pl->at(8 * mx + 2 * edge, 8 * my) : pl->at(8 * mx, 8 * my + 2 * edge);
            const ptrdiff_t st = static_cast<ptrdiff_t>(pl->stride);
            dsp::deblock::chroma_edge(pix, dir == 0 ? 1 : st, dir == 0 ? st : 1,
                                      dsp::deblock::ALPHA[ia], dsp::deblock::BETA[ib], bs, ia);
          }
        }
      }
    }
  }
}

}  // namespace video_encoder::enc
