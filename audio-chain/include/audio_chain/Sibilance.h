// Sibilance: finds the esses of a recorded take, the runs of 10 ms hops whose high band stands
// well above a reference band and above its own local floor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/Resample.h>
#include <audio_chain/Stft.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// The levels of one frame: mean power per bin of each band, as a sinusoid's level.
struct BandLevels {
  Level detector;
  Level reference;
  Level fill;
  std::vector<Level> steps;
};

// The sibilance detector's analysis grid at 48 kHz: STFT frames of 1920 samples every 480.
inline constexpr int64_t kSibilanceFrame = 1920;
inline constexpr int64_t kSibilanceHop = 480;

// The analysis grid's bands: STFT frame 1920 at 48 kHz (hop 480, 25 Hz bins), with the fill
// band split into steps of about 1 kHz.
struct Bands {
  Stft stft;
  BinRange detector;
  BinRange reference;
  BinRange fill;
  std::vector<BinRange> steps;

  // Throws bandOutsideTheSpectrum for a bound above 24 kHz or not a number, then
  // bandHoldsNoFrequency for a band of no bin (detector, reference, fill in turn).
  Bands(HertzRange detector, HertzRange reference, HertzRange fill);
  // Throws wrongSampleCount unless `mono` holds 1920 samples.
  BandLevels levels(std::span<const float> mono);
};

// Levels in ascending order; a NaN is never inserted.
struct SortedLevels {
  std::vector<Level> levels;
  void insert(Level level);
  void removeOne(Level level);  // the first equal element, if any
  std::optional<Level> levelAtShare(double share) const;
};

// A duration in seconds as 10 ms hops, halves away from zero; notADuration when negative, not a
// number, or beyond a signed 32-bit count.
int64_t hopsOf(double seconds);

// Fed the take as recorded, in order, then finished once. A value; copies share the resampler.
class Sibilance {
 public:
  Sibilance(SampleRate rate, HertzRange detector, HertzRange reference, HertzRange fill,
            Decibel overReference, Decibel overFloor, double floorWindow, double floorShare,
            std::pair<double, double> length);

  // Throws wrongSampleRate for a buffer not at the take's rate.
  void add(const PCMBuffer& buffer);
  std::map<int64_t, BandLevels> finish();
  const Bands& bands() const noexcept { return bands_; }

 private:
  void hear(const PCMBuffer& buffer);
  void judgeNext();
  void endRun(int64_t end);

  Resample resample_;
  Bands bands_;
  Decibel overReference_;
  Decibel overFloor_;
  int64_t halfFloorWindow_;
  double floorShare_;
  int64_t shortest_;
  int64_t longest_;
  std::vector<float> pending_;
  std::vector<BandLevels> kept_;
  int64_t firstKept_ = 0;
  int64_t judged_ = 0;
  SortedLevels around_;
  std::optional<int64_t> runStart_;
  std::map<int64_t, BandLevels> esses_;
};

}  // namespace audio_chain
