// Render: one take through the application's chain of processors into an AAC output, resumably
// through a part file; and the chain building that turns a processor list into one graph.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <audio_chain/ClassifySound.h>
#include <audio_chain/PCMBuffer.h>
#include <audio_chain/PauseGate.h>
#include <graph/Graph.h>

#include "audio_render/AudioProcessor.h"
#include "audio_render/RenderState.h"

namespace audio_render {

using AudioGraph = graph::Graph<audio_chain::PCMBuffer>;

// The speech networks that only the speech-enhancement service has; halvard passes none.
class SpeechModelNodes {
 public:
  virtual ~SpeechModelNodes() = default;
  virtual AudioGraph restoreSpeech(audio_chain::Hertz contentUpTo, audio_chain::Level speech,
                                   audio_chain::PauseGate gate) = 0;
  virtual AudioGraph removeNoise() = 0;
};

// The classifier that a KeptSounds describes (times in milliseconds become seconds); the
// classifier's own errors pass through.
audio_chain::ClassifySound classifierFor(const KeptSounds& sounds);

struct Render {
  std::string input;
  std::string output;
  std::vector<AudioProcessor> processors;
  std::shared_ptr<SpeechModelNodes> models;
  std::function<void(double)> onProgress = [](double) {};
  std::function<bool()> isStopped = [] { return false; };

  // Renders (or resumes) into the part file beside the output, then encodes the output from it;
  // the output appears only once whole. Answers done, or partial / nothing after a stop (also
  // one that comes while the output is encoded). Refuses an output that names the input by any
  // spelling (outputIsTheInput) before any work.
  // Errors: AudioRenderError, AudioChainError, the platform's errors; the part file keeps the
  // frames it holds, except one that cannot be the take's (longer than the take, or holding a
  // sample that is not a finite number), which is emptied so that rendering starts over.
  RenderState run() const;

  // Refuses settings too large for any buffer (settingTooLarge), measures the whole take
  // (polling isStopped, which ends it with CancellationError), then builds one node per
  // processor, in order, for a stream that starts at `from` seconds.
  static AudioGraph chain(
      const std::vector<AudioProcessor>& processors, const std::string& take, double from,
      const std::shared_ptr<SpeechModelNodes>& models,
      const std::function<bool()>& isStopped = [] { return false; });

 private:
  bool renderInto(class PartFile& part) const;
  // The finished part file into the output; false when stopped meanwhile (nothing is left at the
  // output, the part file stays whole). A part file holding a sample that is not a finite
  // number is emptied and refused (notFinite).
  bool encode(class PartFile& part) const;
};

}  // namespace audio_render
