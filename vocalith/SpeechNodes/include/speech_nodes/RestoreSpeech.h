#pragma once
// RestoreSpeech: the audio-graph node that restores a take's speech: pauses are gated out as
// exact silence, speech streams through the restoration model, and every run of restored speech
// is faded in and out.

#include <cstdint>
#include <deque>
#include <memory>
#include <variant>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <audio_chain/PauseGate.h>
#include <audio_chain/Units.h>
#include <vocalith/tfrestormer/TFRestormer.h>

namespace speech_nodes {

// A duration in seconds as a count of 48 kHz samples, rounded half away from zero. Throws
// AudioChainError::notADuration for a negative or NaN duration or more than 2147483647 samples.
int64_t samples(double seconds);

class RestoreSpeech {
 public:
  using Item = audio_chain::PCMBuffer;
  static constexpr int64_t kFrame = 960;

  // What the gate answers, in take order.
  struct Speech {
    std::vector<float> samples;
  };
  struct Pause {
    int64_t count;
  };
  using Piece = std::variant<Speech, Pause>;

  // The pause gate over 960-sample frames.
  struct Gate {
    audio_chain::Level level;  // a frame above it is speech
    int64_t skippedFrom = 0;   // frames of quiet after speech before any becomes a pause
    int64_t kept = 0;          // quiet frames kept with speech on each side
    std::vector<float> pending;
    bool hasHadSpeech = false;
    int64_t pause = 0;
    std::vector<std::vector<float>> undecided;

    std::vector<Piece> push(const std::vector<float>& samples);
    std::vector<Piece> finish();
    void frame(std::vector<float> f, std::vector<Piece>& pieces);
    static void append(Piece piece, std::vector<Piece>& pieces);
  };

  // The fades of the current run of speech.
  struct SpeechFades {
    int64_t length = 0;
    std::vector<float> held;
    int64_t given = 0;

    std::vector<float> push(const std::vector<float>& x);
    std::vector<float> finish();
    static void fadeIn(std::vector<float>& x, int64_t over);
  };

  // Throws SpeechModelError::notAFrequency for the content limit and
  // AudioChainError::notADuration for the gate's durations; no node is made then.
  RestoreSpeech(std::shared_ptr<vocalith::tfrestormer::TFRestormer> model,
                audio_chain::Hertz contentUpTo, audio_chain::Level speech,
                const audio_chain::PauseGate& gate);

  // Takes a 48 kHz buffer (else AudioChainError::wrongSampleRate, nothing changed) and answers
  // what is finished, as one buffer with equal channels, or nothing.
  std::vector<Item> push(const Item& buffer);
  // The end of the take: answers the rest, so that the take comes back at its full length.
  std::vector<Item> flush();

  const Gate& gate() const { return gate_; }
  const SpeechFades& fades() const { return fades_; }

 private:
  struct SentSpeech {
    int64_t count;
  };
  struct SentPause {
    int64_t count;
  };
  using Sent = std::variant<SentSpeech, SentPause>;

  void send(const std::vector<Piece>& pieces);
  std::vector<float> giveBack();
  static std::vector<Item> answer(std::vector<float> back);

  std::shared_ptr<vocalith::tfrestormer::TFRestormer> model_;
  vocalith::tfrestormer::Restoration restoration_;
  Gate gate_;
  std::deque<Sent> sent_;
  std::vector<float> restored_;
  int64_t restoredGiven_ = 0;
  SpeechFades fades_;
};

}  // namespace speech_nodes
