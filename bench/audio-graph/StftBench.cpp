// Times STFT analysis and resynthesis of 10 minutes of 48 kHz stereo, three ways, in one run:
//   bare FFTW     the yardstick: a real forward and inverse transform per frame and channel
//   Stft          analysis and resynthesis hop by hop, as a spectral processor does it
//   graph         the same through a Lookahead node in a Graph, over 4096-frame buffers
// and prints each as times faster than real time, with the ratio of each to the yardstick. The
// three run in turn three times, and each figure is the best of its three (the machine is
// shared; the best run is the one least disturbed).
// Usage: audio_graph_bench [FRAME ...]   (default 4096 1920 960)

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <audio_chain/Lookahead.h>
#include <audio_chain/PCMBuffer.h>
#include <audio_chain/Stft.h>
#include <graph/Run.h>

namespace {

using namespace audio_chain;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 600;
constexpr int64_t kFrames = 48000 * 600;

struct StftPassThrough {
  explicit StftPassThrough(int64_t frame) : stft(frame, SampleRate::kHz48k) {}
  Stft stft;
  int64_t stride() const { return stft.hop(); }
  int64_t lookahead() const { return stft.frame() - stft.hop(); }
  int64_t leadIn() const { return stft.leadIn(); }
  std::array<Spectrum, 2> spectra;  // reused from hop to hop, as a spectral processor keeps it
  void process(std::span<const StereoFrame> window, int64_t, std::span<StereoFrame> out) {
    stft.analyze(window, spectra);
    stft.synthesize(spectra, out);
  }
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bare transforms: per hop and channel one r2c and one c2r of `frame` points.
double bareFftw(const std::vector<StereoFrame>& audio, int64_t frame) {
  const int64_t hop = frame / 4;
  float* in = fftwf_alloc_real(static_cast<size_t>(frame));
  fftwf_complex* mid = fftwf_alloc_complex(static_cast<size_t>(frame / 2 + 1));
  float* out = fftwf_alloc_real(static_cast<size_t>(frame));
  fftwf_plan fwd;
  fftwf_plan inv;
  {
    std::lock_guard lock(RealFFT::fftwPlannerMutex());
    fwd = fftwf_plan_dft_r2c_1d(static_cast<int>(frame), in, mid, FFTW_ESTIMATE);
    inv = fftwf_plan_dft_c2r_1d(static_cast<int>(frame), mid, out, FFTW_ESTIMATE);
  }
  volatile float sink = 0;
  auto start = Clock::now();
  for (int64_t s = 0; s + frame <= static_cast<int64_t>(audio.size()); s += hop) {
    for (int c = 0; c < 2; ++c) {
      for (int64_t j = 0; j < frame; ++j) in[j] = audio[static_cast<size_t>(s + j)][c];
      fftwf_execute(fwd);
      fftwf_execute(inv);
      sink = sink + out[0];
    }
  }
  double t = secondsSince(start);
  {
    std::lock_guard lock(RealFFT::fftwPlannerMutex());
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
  }
  fftwf_free(in);
  fftwf_free(mid);
  fftwf_free(out);
  return t;
}

// Stft hop by hop over the audio preceded by its lead-in; returns the time and the worst error.
double directStft(const std::vector<StereoFrame>& audio, int64_t frame, float& worst) {
  Stft stft(frame, SampleRate::kHz48k);
  const int64_t hop = stft.hop(), lead = stft.leadIn();
  std::vector<StereoFrame> padded(static_cast<size_t>(lead), StereoFrame{0, 0});
  padded.insert(padded.end(), audio.begin(), audio.end());
  std::vector<StereoFrame> chunk(static_cast<size_t>(hop));
  std::array<Spectrum, 2> spectra;
  worst = 0;
  auto start = Clock::now();
  for (int64_t s = 0; s + frame <= static_cast<int64_t>(padded.size()); s += hop) {
    stft.analyze(std::span<const StereoFrame>(padded.data() + s, frame), spectra);
    stft.synthesize(spectra, chunk);
    // Output frame s + i belongs to padded frame s + i, that is audio frame s + i − lead.
    if (s >= lead) {
      for (int64_t i = 0; i < hop; ++i) {
        const StereoFrame& want = padded[static_cast<size_t>(s + i)];
        for (int c = 0; c < 2; ++c) {
          worst = std::max(worst, std::fabs(chunk[static_cast<size_t>(i)][c] - want[c]));
        }
      }
    }
  }
  return secondsSince(start);
}

double graphStft(const std::vector<StereoFrame>& audio, int64_t frame, int64_t& outFrames) {
  using G = graph::Graph<PCMBuffer>;
  G g = graph::Series(G::node(Lookahead(StftPassThrough(frame))));
  std::vector<PCMBuffer> buffers;
  for (size_t at = 0; at < audio.size(); at += 4096) {
    PCMBuffer b;
    for (size_t i = at; i < std::min(audio.size(), at + 4096); ++i) {
      b.left.push_back(audio[i][0]);
      b.right.push_back(audio[i][1]);
    }
    buffers.push_back(std::move(b));
  }
  graph::ArrayStream<PCMBuffer> input(std::move(buffers));
  outFrames = 0;
  auto start = Clock::now();
  graph::run(g, input, [&](PCMBuffer b) { outFrames += b.frames(); });
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> frames;
  for (int i = 1; i < argc; ++i) frames.push_back(std::atoll(argv[i]));
  if (frames.empty()) frames = {4096, 1920, 960};

  // Deterministic programme material: two tones and quiet noise.
  std::vector<StereoFrame> audio(static_cast<size_t>(kFrames));
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (int64_t i = 0; i < kFrames; ++i) {
    float t = static_cast<float>(i % 48000) / 48000.0f;
    audio[static_cast<size_t>(i)] = {0.4f * std::sin(6.2831855f * 440.0f * t) + noise(rng),
                                     0.4f * std::sin(6.2831855f * 1000.0f * t) + noise(rng)};
  }

  std::printf(
      "STFT analysis + resynthesis of %.0f s of 48 kHz stereo (times faster than real "
      "time; ratio = time / bare FFTW time)\n",
      kSeconds);
  for (int64_t frame : frames) {
    try {
      float worst = 0;
      int64_t outFrames = 0;
      double bare = 1e30, direct = 1e30, viaGraph = 1e30;
      for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bareFftw(audio, frame));
        direct = std::min(direct, directStft(audio, frame, worst));
        viaGraph = std::min(viaGraph, graphStft(audio, frame, outFrames));
      }
      std::printf(
          "frame %5lld  bare FFTW %7.1fx (%.2f s)  Stft %7.1fx (%.2f s, ratio %.2f)  "
          "graph %7.1fx (%.2f s, ratio %.2f)  max error %.2g  frames out %s\n",
          static_cast<long long>(frame), kSeconds / bare, bare, kSeconds / direct, direct,
          direct / bare, kSeconds / viaGraph, viaGraph, viaGraph / bare, worst,
          outFrames == kFrames ? "= in" : "DIFFER");
    } catch (const AudioChainError& e) {
      std::printf("frame %5lld  refused: %s\n", static_cast<long long>(frame), e.what());
    }
  }
  return 0;
}
