// Windowed nodes shared by the audio-chain tests.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include <audio_chain/StereoFrame.h>
#include <audio_chain/Stft.h>

namespace audio_chain::testing {

// Copies the first `stride` frames of each window to the output; records each call's window
// size and padding.
struct Identity {
  struct Call {
    int64_t window;
    int64_t padding;
  };
  int64_t strideFrames = 1;
  int64_t lookaheadFrames = 0;
  int64_t leadInFrames = 0;
  int64_t failOnCall = -1;
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

  int64_t stride() const { return strideFrames; }
  int64_t lookahead() const { return lookaheadFrames; }
  int64_t leadIn() const { return leadInFrames; }
  void process(std::span<const StereoFrame> window, int64_t padding, std::span<StereoFrame> out) {
    if (static_cast<int64_t>(calls->size()) == failOnCall) throw std::runtime_error("node failed");
    calls->push_back({static_cast<int64_t>(window.size()), padding});
    for (size_t i = 0; i < out.size(); ++i) out[i] = window[i];
  }
};

// Analyses each window and resynthesizes it unchanged: an STFT node that should give its input
// back, aligned, once wrapped in a Lookahead.
struct StftPassThrough {
  explicit StftPassThrough(int64_t frame) : stft(frame, SampleRate::kHz48k) {}
  Stft stft;
  int64_t stride() const { return stft.hop(); }
  int64_t lookahead() const { return stft.frame() - stft.hop(); }
  int64_t leadIn() const { return stft.leadIn(); }
  std::array<Spectrum, 2> spectra;
  void process(std::span<const StereoFrame> window, int64_t, std::span<StereoFrame> out) {
    stft.analyze(window, spectra);
    stft.synthesize(spectra, out);
  }
};

}  // namespace audio_chain::testing
