// ClassifySound: finds the stretches of a take to keep because they hold speech or a voice-like
// sound close to speech, from the sound classifier's per-window scores.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <audio_chain/Keep.h>
#include <audio_chain/PCMBuffer.h>
#include <audio_chain/Units.h>

namespace platform::audio {
class SimulatedSoundClassifier;
}

namespace audio_chain {

class ClassifySound {
 public:
  struct NearSpeech {
    std::vector<std::string> labels;
    double confidence;
    double within;  // seconds
    // Throws noSoundLabels, notAConfidence, then notADuration.
    NearSpeech(std::vector<std::string> labels, double confidence, double within);
  };

  // One classifier result: where it lies, its best speech and near-speech confidences.
  struct Window {
    SecondsRange seconds;
    double speech = 0;
    double voiceSound = 0;
  };

  // The platform classifier of one stream; calls run one at a time under its mutex.
  class Analyzer {
   public:
    // Throws unknownSoundLabels (speech labels first) for labels the classifier lacks.
    Analyzer(std::vector<std::string> speech, std::vector<std::string> nearSpeech, SampleRate rate);
    ~Analyzer();
    void analyze(const PCMBuffer& buffer);  // wrongSampleRate for another rate than the first
    struct Finished {
      std::vector<Window> windows;
      double length;
    };
    Finished finish();

   private:
    std::mutex mutex_;
    std::vector<std::string> speech_, nearSpeech_;
    std::unique_ptr<platform::audio::SimulatedSoundClassifier> classifier_;
    SampleRate rate_;
    int64_t frames_ = 0;
  };

  // Throws noSoundLabels, notAConfidence, then notADuration for a negative shortestCut.
  ClassifySound(std::vector<std::string> speech, double speechConfidence,
                std::optional<NearSpeech> nearSpeech, double shortestCut);

  void add(const PCMBuffer& buffer);
  // The kept ranges, ascending and disjoint; once, after the last add.
  std::vector<SecondsRange> kept();
  // From windows and the take's length in seconds to kept ranges.
  std::vector<SecondsRange> kept(const std::vector<Window>& windows, double length) const;

 private:
  std::vector<std::string> speech_;
  double speechConfidence_;
  std::optional<NearSpeech> nearSpeech_;
  double shortestCut_;
  std::shared_ptr<Analyzer> analyzer_;
};

}  // namespace audio_chain
