/*
 * Rates stereo sound as speech, silence or steady sound in one-second windows that start every
 * half second. Incoming blocks are mixed to mono, brought to 16 kHz and cut into 10 ms frames, and
 * each frame leaves a voice flag and a level. The results are worked out only in complete, because
 * steadiness looks at frames on both sides. It must follow the last analyze call, since it also
 * ends the converter's stream.
 */
#include <platform/audio/SimulatedSoundClassifier.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <platform/audio/SoxrConverter.h>

namespace platform::audio {
namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;           // 10 ms
constexpr size_t kWindowFrames = 100;    // 1 s
constexpr size_t kStepFrames = 50;       // 0.5 s
constexpr size_t kSteadyRadius = 25;     // frames either side
constexpr double kSteadySpread = 2.0;    // dB, standard deviation
constexpr float kSilenceBelow = -60.0f;  // dBFS

}  // namespace

struct SimulatedSoundClassifier::Detector {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  std::unique_ptr<SoxrConverter> converter;  // absent at 16 kHz
  webrtc::AudioFrame frame;
};

const std::vector<std::string>& SimulatedSoundClassifier::knownClassifications() {
  static const std::vector<std::string> labels{"speech", "silence", "steady_sound"};
  return labels;
}

SimulatedSoundClassifier::SimulatedSoundClassifier(double rate)
    : rate_(rate), detector_(std::make_unique<Detector>()) {
  // The negated comparison refuses NaN as well as zero and negative rates.
  if (!(rate > 0) || !std::isfinite(rate)) throw std::invalid_argument("no sample rate");
  detector_->apm.reset(webrtc::AudioProcessing::Create());
  if (!detector_->apm || detector_->apm->voice_detection()->Enable(true) != 0 ||
      detector_->apm->voice_detection()->set_frame_size_ms(10) != 0) {
    throw std::runtime_error("the voice detector could not be set up");
  }
  if (rate != kRate) {
    detector_->converter = SoxrConverter::make(rate, kRate);
    if (!detector_->converter) throw std::invalid_argument("no conversion to 16 kHz");
  }
}

SimulatedSoundClassifier::~SimulatedSoundClassifier() = default;

void SimulatedSoundClassifier::analyze(const float* left, const float* right, size_t frames) {
  frames_ += static_cast<int64_t>(frames);
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  if (detector_->converter) {
    // The converter works on two planes, so the mono signal goes in twice and one result is kept.
    classifyFrames(detector_->converter->push(mono.data(), mono.data(), frames)[0]);
  } else {
    classifyFrames(mono);
  }
}

void SimulatedSoundClassifier::classifyFrames(const std::vector<float>& samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  size_t at = 0;
  webrtc::AudioFrame& f = detector_->frame;
  // Only whole frames are classified; the rest waits for the next call. For example, 400 samples
  // make two frames and leave 80.
  for (; at + kFrame <= pending_.size(); at += kFrame) {
    double sum = 0;
    int16_t pcm[kFrame];
    for (size_t i = 0; i < kFrame; ++i) {
      const float s = pending_[at + i];
      sum += static_cast<double>(s) * s;
      // Clamping comes before scaling because a sample beyond full scale would not fit 16 bits;
      // the level sum keeps the unclamped value.
      pcm[i] = static_cast<int16_t>(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
    }
    f.UpdateFrame(0, 0, pcm, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                  webrtc::AudioFrame::kVadUnknown, 1);
    if (detector_->apm->ProcessStream(&f) != 0) {
      throw std::runtime_error("the voice detector refused a frame");
    }
    voice_.push_back(detector_->apm->voice_detection()->stream_has_voice());
    // The level is the mean square in decibels: a constant 0.1 gives -20. The tiny addend keeps
    // the logarithm finite, so digital silence gives -200.
    levels_.push_back(static_cast<float>(10 * std::log10(sum / kFrame + 1e-20)));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<SimulatedSoundClassifier::Result> SimulatedSoundClassifier::complete() {
  // The converter still holds the tail of the sound, which must become frames before they are
  // counted.
  if (detector_->converter) classifyFrames(detector_->converter->flush()[0]);
  const size_t n = voice_.size();
  // Steadiness from the running sums of levels and their squares.
  std::vector<double> sum(n + 1, 0), squares(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    // Entry i holds the total of the first i levels, so the sum over frames a to b - 1 is sum[b] -
    // sum[a] without another loop.
    sum[i + 1] = sum[i] + levels_[i];
    squares[i + 1] = squares[i] + static_cast<double>(levels_[i]) * levels_[i];
  }
  std::vector<bool> steady(n);
  for (size_t i = 0; i < n; ++i) {
    // The span shrinks at the ends: with enough frames, frame 0 uses 26 levels and one in the
    // middle 51. It contains frame i itself, so the count is never zero.
    const size_t a = i >= kSteadyRadius ? i - kSteadyRadius : 0;
    const size_t b = std::min(n, i + kSteadyRadius + 1);
    const double count = static_cast<double>(b - a);
    const double mean = (sum[b] - sum[a]) / count;
    // Rounding can make the difference slightly negative, and its square root would then be NaN.
    const double variance = std::max(0.0, (squares[b] - squares[a]) / count - mean * mean);
    steady[i] = std::sqrt(variance) < kSteadySpread;
  }
  const double length = static_cast<double>(frames_) / rate_;
  std::vector<Result> results;
  for (size_t k = 0;; ++k) {
    const double start = 0.5 * static_cast<double>(k);
    // Another window is added only if the previous one ended before the sound did: 1.0 s gives one
    // window, 1.2 s gives two, at 0 and 0.5.
    if (k > 0 && !(start - 0.5 + 1.0 < length)) break;
    if (frames_ == 0) break;
    size_t speech = 0, silence = 0, steadySound = 0;
    for (size_t j = k * kStepFrames; j < k * kStepFrames + kWindowFrames; ++j) {
      // Frames past the end count as silence, so a window with only 30 frames of sound has a
      // silence confidence of at least 0.7.
      if (j >= n) {
        ++silence;
        continue;
      }
      const bool silent = levels_[j] < kSilenceBelow;
      // A frame counts towards one label at most, and silence comes first. A loud, unsteady frame
      // without voice counts towards none, so the three confidences can add up to less than 1.
      if (voice_[j] && !steady[j] && !silent) ++speech;
      if (silent) ++silence;
      if (steady[j] && !silent) ++steadySound;
    }
    Result r;
    r.start = start;
    r.duration = 1.0;
    r.confidences["speech"] = static_cast<double>(speech) / kWindowFrames;
    r.confidences["silence"] = static_cast<double>(silence) / kWindowFrames;
    r.confidences["steady_sound"] = static_cast<double>(steadySound) / kWindowFrames;
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace platform::audio
