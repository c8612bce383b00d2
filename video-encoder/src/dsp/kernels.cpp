// Run-time choice of the kernel tables.
#include "dsp/kernels.h"

namespace video_encoder::dsp {
namespace {

// Fills one kernel table per instruction set on first use and hands out pointers to them. Each
// table starts as a copy of the one below, so kernels without a faster version still work.
struct Tables {
  Kernels scalar;
  Kernels sse2;
  Kernels avx2;
  bool has_sse2 = false;
  bool has_avx2 = false;
  Tables() {
    scalar = scalar_kernels();
    sse2 = scalar;
    avx2 = scalar;
    __builtin_cpu_init();
    has_sse2 = __builtin_cpu_supports("sse2");
    // AVX2 requires SSE2 here because AVX2 kernels dereference kernels_for(Isa::kSse2) without a
    // null test.
    has_avx2 = has_sse2 && __builtin_cpu_supports("avx2");
    fill_sse2(sse2);
    // Must follow fill_sse2, or the AVX2 table would inherit scalar kernels.
    avx2 = sse2;
    fill_avx2(avx2);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

const Kernels* kernels_for(Isa isa) {
  const Tables& t = tables();
  switch (isa) {
    case Isa::kScalar:
      return &t.scalar;
    case Isa::kSse2:
      return t.has_sse2 ? &t.sse2 : nullptr;
    case Isa::kAvx2:
      return t.has_avx2 ? &t.avx2 : nullptr;
  }
  return nullptr;
}

const Kernels& kernels() {
  static const Kernels* best = [] {
    const Tables& t = tables();
    return t.has_avx2 ? &t.avx2 : t.has_sse2 ? &t.sse2 : &t.scalar;
  }();
  return *best;
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return "scalar";
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace video_encoder::dsp
