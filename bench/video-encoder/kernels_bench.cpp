// Cycles per block of the encoder's block kernels, scalar against SSE2 and AVX2, from one run.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dsp/kernels.h"

namespace {

using video_encoder::dsp::Isa;
using video_encoder::dsp::Kernels;

constexpr int kBlocks = 256;       // blocks per timed batch
constexpr size_t kStride = 64;     // plane stride of the source areas
constexpr size_t kRowWidth = 128;  // positions per half-sample row (one tile's width)
// Wider than kRowWidth, so that a row of 128 positions can start a little way in and still have
// columns on both sides.
constexpr size_t kPlaneStride = 192;

// Random input shared by the benchmarks. The seed is fixed, so each instruction set works on the
// same bytes and the ratios compare like with like.
struct Data {
  std::vector<uint8_t> a, b, plane;
  std::vector<int16_t> coef;
  Data() {
    std::mt19937 rng(1234);
    // 64 * 8 * 256 = 131,072 bytes, which is 256 areas of 8 rows or 128 areas of 16 rows.
    a.resize(kStride * 8 * kBlocks);
    b.resize(kStride * 8 * kBlocks);
    // Two rows for each block and 16 spare ones, 528 in all, so that a row kernel at the last
    // block still has rows below it.
    plane.resize(kPlaneStride * 2 * (kBlocks + 8));
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
    coef.resize(64 * kBlocks);
    // Gives values from -256 to 255. The remainder is unsigned, so it is made an int before the
    // subtraction, which would otherwise wrap around for values under 256.
    for (auto& v : coef) v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
  }
};
const Data& data() {
  // Built on the first call and kept until exit. The benchmarks call this before run, so filling
  // the arrays is not timed.
  static const Data d;
  return d;
}

// Runs body(k, i) for the blocks of one batch and reports cycles per block.
template <typename Body>
void run(benchmark::State& state, Body body) {
  // range(0) is the number that KERNEL registered with Arg. A null table means this CPU can't run
  // that instruction set; the run is then marked as an error, and RatioReporter passes over it.
  const Kernels* k = video_encoder::dsp::kernels_for(static_cast<Isa>(state.range(0)));
  if (k == nullptr) {
    state.SkipWithError("instruction set not available on this CPU");
    return;
  }
  uint64_t cycles = 0, blocks = 0;
  for (auto _ : state) {
    // The counter is read around a whole batch, which spreads the cost of reading it over 256
    // blocks. On current x86 processors it ticks at a constant rate, so a cycle here is not
    // exactly a core clock when the frequency changes.
    const uint64_t t0 = __rdtsc();
    for (int i = 0; i < kBlocks; ++i) body(*k, i);
    cycles += __rdtsc() - t0;
    blocks += kBlocks;
  }
  state.counters["cycles/block"] = static_cast<double>(cycles) / static_cast<double>(blocks);
  state.SetLabel(video_encoder::dsp::isa_name(static_cast<Isa>(state.range(0))));
}

// Areas of 8 rows each, one per block; the blocks go down the plane.
const uint8_t* area(const std::vector<uint8_t>& v, int i) { return v.data() + kStride * 8 * i; }

void BM_satd4x4(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    // DoNotOptimize makes the result count as used, so the compiler can't discard the work that
    // leads to it.
    benchmark::DoNotOptimize(k.satd4x4(area(d.a, i), kStride, area(d.b, i), kStride));
  });
}
void BM_satd8x8(benchmark::State& s) {  // a 16x16 SATD is 16 of these 4x4 calls
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    uint32_t sum = 0;
    for (int q = 0; q < 4; ++q) {
      // Steps through the four quarters of the 8x8 block: q = 0 to 3 gives the offsets 0, 4, 256
      // and 260, where 256 is four rows of 64 bytes.
      const size_t off = (q / 2) * 4 * kStride + (q % 2) * 4;
      sum += k.satd4x4(area(d.a, i) + off, kStride, area(d.b, i) + off, kStride);
    }
    benchmark::DoNotOptimize(sum);
  });
}
void BM_sa8d8x8(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.sa8d8x8(area(d.a, i), kStride, area(d.b, i), kStride));
  });
}
void BM_hpel_row128(benchmark::State& s) {
  const Data& d = data();
  static uint8_t h[kRowWidth], v[kRowWidth], c[kRowWidth];
  static int32_t scratch[kRowWidth + 16];
  run(s, [&](const Kernels& k, int i) {
    // Starting two rows down and two columns in leaves pixels above and to the left for the kernel
    // to read. Block 0 starts at 192 * 2 + 2 = 386, and block 255 in row 512 of 528.
    const uint8_t* src = d.plane.data() + kPlaneStride * (2 * i + 2) + 2;
    k.hpel_row(src, kPlaneStride, h, v, c, kRowWidth, scratch);
    benchmark::DoNotOptimize(h[0] + v[0] + c[0]);
  });
}
void BM_sub_dct4(benchmark::State& s) {
  const Data& d = data();
  static int16_t out[16];
  run(s, [&](const Kernels& k, int i) {
    k.sub_dct4(area(d.a, i), kStride, area(d.b, i), kStride, out);
    benchmark::DoNotOptimize(out[0]);
  });
}
void BM_sub_dct8(benchmark::State& s) {
  const Data& d = data();
  static int16_t out[64];
  run(s, [&](const Kernels& k, int i) {
    k.sub_dct8(area(d.a, i), kStride, area(d.b, i), kStride, out);
    benchmark::DoNotOptimize(out[0]);
  });
}
void BM_add_idct4(benchmark::State& s) {
  const Data& d = data();
  // Being static, the destination carries its contents over from batch to batch and from one
  // instruction set to the next; only data() is the same for each run.
  static std::vector<uint8_t> dst(kStride * 8 * kBlocks);
  run(s, [&](const Kernels& k, int i) {
    // Blocks lie 64 coefficients apart here as in the 8x8 benchmark, so both walk through the
    // coefficients at the same spacing.
    k.add_idct4(dst.data() + kStride * 8 * i, kStride, d.coef.data() + 64 * i);
  });
  benchmark::DoNotOptimize(dst[0]);
}
void BM_add_idct8(benchmark::State& s) {
  const Data& d = data();
  static std::vector<uint8_t> dst(kStride * 8 * kBlocks);
  run(s, [&](const Kernels& k, int i) {
    k.add_idct8(dst.data() + kStride * 8 * i, kStride, d.coef.data() + 64 * i);
  });
  benchmark::DoNotOptimize(dst[0]);
}
void BM_max_abs_diff16x16(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    // Areas of 16 rows fill the buffers after 128 blocks, so the second half of a batch goes over
    // the first again: block 200 uses area 72. Without the modulo the reads would run past the
    // end.
    const int j = i % (kBlocks / 2);
    benchmark::DoNotOptimize(k.max_abs_diff(d.a.data() + kStride * 16 * j, kStride,
                                            d.b.data() + kStride * 16 * j, kStride, 16, 16));
  });
}

// Areas of 16 rows each for the whole-block kernels.
const uint8_t* area16(const std::vector<uint8_t>& v, int i) {
  return v.data() + kStride * 16 * (i % (kBlocks / 2));
}
void BM_satd16x16(benchmark::State& s) {  // one call for the sixteen 4x4 blocks
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.satd(area16(d.a, i), kStride, area16(d.b, i), kStride, 16, 16));
  });
}
// The same 8x8 areas as BM_satd8x8, but in one call instead of four, so the two rows of the table
// show what the single call saves or costs.
void BM_satd8x8_block(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.satd(area(d.a, i), kStride, area(d.b, i), kStride, 8, 8));
  });
}
void BM_sad16x16(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.sad(area16(d.a, i), kStride, area16(d.b, i), kStride, 16, 16));
  });
}
void BM_sad8x8(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.sad(area(d.a, i), kStride, area(d.b, i), kStride, 8, 8));
  });
}
void BM_chroma_pred8x8(benchmark::State& s) {
  const Data& d = data();
  static uint8_t out[64];
  run(s, [&](const Kernels& k, int i) {
    // The two position arguments run through all 64 pairs from 0 to 7, block 13 using 5 and 1. A
    // batch covers each pair four times, so the figure is an average over them and not the cost of
    // one position.
    k.chroma_pred(area(d.a, i), kStride, i % 8, (i / 8) % 8, out, 8, 8, 8);
    benchmark::DoNotOptimize(out[0]);
  });
}
void BM_ac_energy16x16(benchmark::State& s) {
  const Data& d = data();
  run(s, [&](const Kernels& k, int i) {
    benchmark::DoNotOptimize(k.ac_energy(area16(d.a, i), kStride, 16));
  });
}
void BM_downscale_row128(benchmark::State& s) {
  const Data& d = data();
  static uint8_t out[kRowWidth];
  run(s, [&](const Kernels& k, int i) {
    // Each block takes its own pair of rows, 2i and 2i + 1, so the last one reads rows 510 and
    // 511.
    const uint8_t* a = d.plane.data() + kPlaneStride * 2 * i;
    k.downscale_row(a, a + kPlaneStride, out, kRowWidth / 2);
    benchmark::DoNotOptimize(out[0]);
  });
}

// Registers one benchmark three times, once per instruction set. The enum's number is the link
// between the parts: run gets it back as range(0), and the reporter finds it as text in the run's
// args.
#define KERNEL(fn)                          \
  BENCHMARK(fn)                             \
      ->Arg(static_cast<int>(Isa::kScalar)) \
      ->Arg(static_cast<int>(Isa::kSse2))   \
      ->Arg(static_cast<int>(Isa::kAvx2))
KERNEL(BM_satd4x4);
KERNEL(BM_satd8x8);
KERNEL(BM_sa8d8x8);
KERNEL(BM_hpel_row128);
KERNEL(BM_sub_dct4);
KERNEL(BM_sub_dct8);
KERNEL(BM_add_idct4);
KERNEL(BM_add_idct8);
KERNEL(BM_max_abs_diff16x16);
KERNEL(BM_satd16x16);
KERNEL(BM_satd8x8_block);
KERNEL(BM_sad16x16);
KERNEL(BM_sad8x8);
KERNEL(BM_chroma_pred8x8);
KERNEL(BM_ac_energy16x16);
KERNEL(BM_downscale_row128);

// Keeps every run's cycles per block so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class prints the usual table; without this call only the ratios would appear.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("cycles/block");
      if (it == r.counters.end() || r.error_occurred) continue;
      // With --benchmark_repetitions the median stands for the runs; other aggregates do not.
      const bool aggregate = r.run_type == Run::RT_Aggregate;
      if (aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name;
      const std::string arg = r.run_name.args;
      // Once a median is stored for a kernel and instruction set, single runs no longer replace
      // it. Without a median the last single run reported wins.
      if (!aggregate && medians_.count(name + "/" + arg)) continue;
      if (aggregate) medians_.insert(name + "/" + arg);
      cycles_[name][arg] = it->second.value;
    }
  }
  void print_ratios() const {
    std::printf("\n%-22s %12s %12s %12s %10s %10s\n", "kernel (cycles/block)", "scalar", "sse2",
                "avx2", "sse2/sc", "avx2/sc");
    // The same decimal text that the library puts in args for these numbers, since that is the
    // inner key of cycles_.
    const std::string sc = std::to_string(static_cast<int>(Isa::kScalar));
    const std::string s2 = std::to_string(static_cast<int>(Isa::kSse2));
    const std::string a2 = std::to_string(static_cast<int>(Isa::kAvx2));
    for (const auto& [name, by_isa] : cycles_) {
      // An instruction set that was skipped or filtered out has no entry and is shown as 0.0. The
      // ratios check the scalar value for the same reason, to avoid dividing by zero.
      auto get = [&](const std::string& k) {
        auto it = by_isa.find(k);
        return it == by_isa.end() ? 0.0 : it->second;
      };
      const double s = get(sc), v2 = get(s2), v3 = get(a2);
      // Skips the leading "BM_", so BM_sad8x8 is listed as sad8x8; a newly registered function
      // needs a prefix of that length too. A ratio below 1 is a gain: 100 cycles scalar and 25
      // with AVX2 print 0.250.
      std::printf("%-22s %12.1f %12.1f %12.1f %10.3f %10.3f\n", name.c_str() + 3, s, v2, v3,
                  s > 0 ? v2 / s : 0.0, s > 0 ? v3 / s : 0.0);
    }
  }

 private:
  // Function name, then instruction set number as text, to cycles per block. The map sorts by
  // name, so the ratios don't follow the order of registration.
  std::map<std::string, std::map<std::string, double>> cycles_;
  // Holds "name/arg" for the entries of cycles_ that came from a median.
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own --benchmark flags out of argv, and has to come before the benchmarks
  // are run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // cycles_ is filled while the benchmarks run, so the ratios can be printed only after they have
  // finished.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
