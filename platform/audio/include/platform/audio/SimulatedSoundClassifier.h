// SimulatedSoundClassifier: a deterministic stand-in for a built-in sound classifier, scoring
// speech with WebRTC's voice detector.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

// No sound-classification model ships with the system, so this stand-in scores three labels:
// "speech", "silence" and "steady_sound". The audio is mixed to mono, converted to 16 kHz and
// cut into 10 ms frames. Per frame, WebRTC's voice detector says voice or not, and the frame's
// level says silence (below −60 dBFS) or not. A frame is steady when the levels of the frames
// within 0.25 s of it spread by less than 2 dB (standard deviation): a held tone or a hum, which
// the voice detector takes for voice. Each window of 1 s, one every 0.5 s from 0, scores per
// label the share of its 100 frames that are voice and not steady ("speech"), silent
// ("silence"), or steady and not silent ("steady_sound"). Windows run while the previous one
// ended before the audio did, so the last may run past the end; its missing frames count as
// silence. One thread at a time.
class SimulatedSoundClassifier {
 public:
  struct Result {
    double start = 0;                           // seconds
    double duration = 0;                        // seconds
    std::map<std::string, double> confidences;  // every known label, 0 to 1
  };

  static const std::vector<std::string>& knownClassifications();

  // Throws std::invalid_argument for a rate that is not positive and finite.
  explicit SimulatedSoundClassifier(double rate);
  ~SimulatedSoundClassifier();

  // Appends planar stereo frames (the stream's next ones).
  void analyze(const float* left, const float* right, size_t frames);
  // Ends the stream; returns every window, in order. Throws std::runtime_error when the voice
  // detector fails.
  std::vector<Result> complete();

 private:
  struct Detector;
  void classifyFrames(const std::vector<float>& samples16k);

  double rate_;
  int64_t frames_ = 0;  // input frames, for the length
  std::unique_ptr<Detector> detector_;
  std::vector<float> pending_;  // 16 kHz mono, less than one 10 ms frame
  std::vector<bool> voice_;
  std::vector<float> levels_;
};

}  // namespace platform::audio
