// RestoreSibilance: refills the high band of recorded esses that processing took away, with
// random-phase noise shaped like the recorded ess, where speech is near.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include <audio_chain/Sibilance.h>
#include <audio_chain/StereoFrame.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// A 32-bit xorshift; a new restorer starts at 0x9E3779B9.
struct Noise {
  uint32_t state = 0x9E3779B9u;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// A Windowed node on the processed stream, on the detector's grid (frame 1920, hop 480). The
// same settings and stream give the same output. One stream.
class RestoreSibilance {
 public:
  static constexpr int64_t kHop = 480;

  // Seconds for nearSpeech, fade and start (where the stream begins in the take). Finishes the
  // detector itself. Throws notADuration (start, nearSpeech, fade) and the detector's errors.
  RestoreSibilance(Sibilance recording, Decibel gain, Level speech, double nearSpeech,
                   Decibel pauseBelowSpeech, Decibel underRecording, double fade, double start);

  int64_t stride() const noexcept { return kHop; }
  int64_t leadIn() const noexcept { return 1440; }
  int64_t lookahead() const noexcept { return 1440 + kHop * (nearSpeech_ + fade_); }
  const std::map<int64_t, BandLevels>& esses() const noexcept { return esses_; }
  Level pause() const noexcept { return pause_; }
  int64_t next() const noexcept { return next_; }

  void process(std::span<const StereoFrame> window, int64_t padding, std::span<StereoFrame> out);
  // The share (0 to 1) of the restored fill mixed in at hop n.
  float wet(int64_t n) const;

 private:
  const BandLevels* recordedNear(int64_t n) const;
  void fill(std::array<Spectrum, 2>& spectra, int64_t n, float w);
  void hearFrame(std::span<const StereoFrame> window, int64_t offset);

  std::optional<Bands> bands_;
  std::map<int64_t, BandLevels> esses_;
  Decibel gain_;
  Level pause_;
  int64_t nearSpeech_;
  Decibel underRecording_;
  int64_t fade_;
  std::map<int64_t, BandLevels> heard_;
  int64_t next_;
  Noise noise_;
  std::vector<float> mono_;
};

}  // namespace audio_chain
