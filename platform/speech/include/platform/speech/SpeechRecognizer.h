// SpeechRecognizer: 16 kHz mono speech to timed words on pocketsphinx, utterance by utterance,
// an utterance ending at half a second of silence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::speech {

struct RecognizedWord {
  std::string word;  // without the pronunciation mark ("(2)")
  double startMs = 0;
  double endMs = 0;
  double confidence = 0;  // the word's posterior, 0...1
  friend bool operator==(const RecognizedWord&, const RecognizedWord&) = default;
};

// Used by one thread. Fillers (silence, breath, noise) are left out.
class SpeechRecognizer {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr int kFrameSamples = 160;       // 10 ms: the decoder's 100 frames a second
  static constexpr int kSilenceFramesToCut = 50;  // 500 ms of silence ends an utterance
  static constexpr int kLeadInFrames = 20;        // silence kept before an utterance's speech
  static constexpr double kSilenceLevel = 0.004;  // RMS below this (about -48 dBFS) is silence

  using OnUtterance = std::function<void(const std::vector<RecognizedWord>&)>;

  // The pocketsphinx model folder holds "<name>/" (the acoustic model), "<name>.lm.bin" and
  // "cmudict-<name>.dict". Throws SpeechError when the decoder cannot start.
  SpeechRecognizer(const std::filesystem::path& modelFolder, const std::string& modelName);
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Float samples (-1...1) at kSampleRate; each finished utterance's words go to
  // `onUtterance` (never an empty list).
  void add(std::span<const float> samples, const OnUtterance& onUtterance);
  // Ends the utterance in progress.
  void finish(const OnUtterance& onUtterance);

  // "go(2)" -> "go"; fillers such as "<sil>", "<s>" or "[NOISE]" -> empty.
  static std::string wordText(const std::string& decoded);

 private:
  void frame(const OnUtterance& onUtterance);
  void endUtterance(const OnUtterance& onUtterance);

  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
  std::vector<int16_t> pending_;              // samples of the frame being filled
  std::vector<std::vector<int16_t>> leadIn_;  // the last silent frames before speech
  int64_t frameIndex_ = 0;                    // frames seen
  int64_t utteranceStartFrame_ = 0;
  bool inUtterance_ = false;
  int silentRun_ = 0;
};

}  // namespace platform::speech
