#pragma once
// TFRestormer: the speech-restoration model over a stream of 48 kHz mono samples: frames the
// stream, restores it one segment of frames at a time and resynthesises it, answering exactly as
// many samples as were pushed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/arrays/Array.h>
#include <vocalith/tfrestormer/Network.h>

namespace vocalith::tfrestormer {

// What the stream needs of the restoration network: one segment's spectrum [1, low, n, 2]
// (bins, frames, real/imaginary) and per-frame scale [1, 1, n, 1], both float32, in; the restored
// spectrum [1, out, n, 2] float32 out. May throw; must not keep the arrays.
class SegmentNetwork {
 public:
  virtual ~SegmentNetwork() = default;
  virtual platform::arrays::Array restore(const platform::arrays::Array& spectrum,
                                          const platform::arrays::Array& scale, int64_t low,
                                          int64_t out) = 0;
};

// The spectrum bands of one stream: bins given to the network and bins it answers.
struct Bins {
  int64_t low = 161;  // 161 ..< 962
  int64_t out = 684;  // 684 ..< 962, never below low

  // Throws SpeechModelError::notAFrequency for a frequency that is not positive and finite.
  static Bins contentUpTo(float hertz);
  static constexpr float kScale16k = 1.7320508f;
  bool operator==(const Bins&) const = default;
};

// The state of one stream, kept by the caller and passed to every call of its model.
struct Restoration {
  // Synthesis frames held over a segment's end, bin-major: value [bin, frame] at
  // bin·count + frame.
  struct Frames {
    std::vector<float> real, imaginary;
    int64_t count = 0;  // 1 or 2
    int64_t at = 0;     // stream frame of the first one
  };

  Bins bins;
  int64_t segmentFrames = 750;
  std::vector<float> samples;  // samples[0] is stream position base
  int64_t base = 0;
  int64_t next = 0;           // first frame not yet restored
  std::vector<float> levels;  // levels[0] belongs to frame levelsBase
  int64_t levelsBase = 0;
  std::optional<std::vector<float>> tail;  // [out, 25, 2], faded out
  std::optional<Frames> carried;

  // One level-window mean per frame s ..< g, plus 1e-8.
  std::vector<float> scales(int64_t s, int64_t g) const;
  // Drops samples before frame a − 25 and levels before frame a − 125.
  void forget(int64_t before);
};

class TFRestormer {
 public:
  static constexpr int64_t kFrame = 1920;
  static constexpr int64_t kHop = 960;
  static constexpr int64_t kBins = 961;
  static constexpr int64_t kContext = 25;
  static constexpr int64_t kLookAhead = 125;

  // The model of the weights file at `weights` (a path or file URL), accepted only with the
  // layout digest `layout`; segments as the machine's working set allows. Throws what Network's
  // loading throws.
  explicit TFRestormer(const std::string& weights, uint64_t layout = Network::kLayout);
  // The model around another network; segments of 750 frames on roomy machines, else 375 (or the
  // given count). Sets the array buffer-cache limit (2 GiB roomy, else 1 GiB).
  explicit TFRestormer(std::shared_ptr<SegmentNetwork> network,
                       std::optional<int64_t> segmentFrames = std::nullopt);
  // Empties the array buffer cache.
  ~TFRestormer();
  TFRestormer(const TFRestormer&) = delete;
  TFRestormer& operator=(const TFRestormer&) = delete;

  // A new stream for a take with content up to `hertz`; safe from any thread.
  Restoration restoration(float hertz) const;
  // Appends samples to the stream and answers every restored sample now finished.
  std::vector<float> push(const std::vector<float>& samples, Restoration& restoration);
  // Answers the rest of the stream; the caller's restoration is left as it was.
  std::vector<float> finish(const Restoration& restoration);

  int64_t segmentFrames() const { return segmentFrames_; }
  // Frames of a stream of `samples` samples.
  static int64_t frames(int64_t samples) {
    return samples < kFrame ? 0 : (samples - kFrame) / kHop + 1;
  }
  // The analysis and synthesis window: sqrt(periodic Hann) / sqrt(960).
  static std::vector<float> window();
  // Spectrum [961, n] (real and imaginary, bin-major) → 1920 + (n − 1)·960 samples.
  std::vector<float> synthesize(const std::vector<float>& real, const std::vector<float>& imaginary,
                                int64_t n) const;

 private:
  std::vector<float> segment(Restoration& r, int64_t end, std::optional<int64_t> takeLength);
  void readLevels(Restoration& r, int64_t upTo) const;
  // Spectra [n, 961] complex interleaved of the frames of `x` (whole frames only).
  std::vector<float> spectra(const std::vector<float>& x, int64_t& n) const;

  std::mutex queue_;  // stands for the model's serial queue: one push or finish at a time
  std::shared_ptr<SegmentNetwork> network_;
  int64_t segmentFrames_;
  std::vector<float> window_;
};

}  // namespace vocalith::tfrestormer
