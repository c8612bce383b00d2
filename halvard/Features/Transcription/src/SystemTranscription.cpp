/*
 * Turns a media file into timed words in one blocking pass. The reader drives the loop: it pushes
 * blocks of samples into the recognizer, whose utterance callback both stores the words and
 * reports them. One cancellation probe serves the model install, the read and the check before the
 * last flush.
 */
#include "halvard/transcription/SystemTranscription.h"

#include <algorithm>
#include <cmath>

#include <halvard/media/AudioSampleReader.h>
#include <halvard/media/VideoFile.h>
#include <native_bridge/BlockingWork.h>
#include <platform/speech/SpeechLocales.h>
#include <platform/speech/SpeechRecognizer.h>

#include "halvard/transcription/TranscriptionError.h"

namespace halvard::transcription {

namespace {
constexpr double kMinDurationSeconds = 0.001;
}  // namespace

std::vector<TranscriptionLocale> SystemTranscription::supportedLocales() {
  std::vector<TranscriptionLocale> out;
  for (const auto& locale : platform::speech::speechLocales()) {
    out.push_back({locale.identifier, locale.name.empty() ? locale.identifier : locale.name});
  }
  return out;
}

std::vector<TranscribedWord> SystemTranscription::transcribe(
    const std::string& path, const std::string& localeIdentifier,
    const std::function<void(const TranscribedWord&)>& onWord,
    const std::function<void(double)>& onModelDownloadProgress,
    const std::function<void(double)>& onProgress,
    const platform::speech::SimulatedModelInventory& inventory) {
  const auto locale = platform::speech::speechLocale(localeIdentifier);
  if (!locale) throw TranscriptionError::unsupportedLocale(localeIdentifier);
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    auto isCancelled = [&probe] { return probe.isCancelled(); };
    if (!inventory.isInstalled(*locale)) {
      try {
        inventory.install(*locale, onModelDownloadProgress, isCancelled);
      } catch (...) {
        // A cancelled install may surface as an install error; checking first lets the call end as
        // cancelled, and other failures are rethrown unchanged.
        probe.check();
        throw;
      }
    }
    const double durationSeconds = media::VideoFile::open(path)->durationMs() / 1000;
    // Keeps the divisor for progress finite and above zero. In a 6 s file a word ending at 1500 ms
    // reports 1.5 / 6 = 0.25.
    const double d = std::isfinite(durationSeconds) ? std::max(durationSeconds, kMinDurationSeconds)
                                                    : kMinDurationSeconds;
    platform::speech::SpeechRecognizer recognizer(inventory.modelPath(*locale), locale->modelName);
    std::vector<TranscribedWord> words;
    auto onUtterance = [&](const std::vector<platform::speech::RecognizedWord>& recognized) {
      for (const auto& r : recognized) {
        TranscribedWord word{r.word, r.startMs, r.endMs, r.confidence};
        words.push_back(word);
        onWord(word);
        onProgress(std::min(word.endMs / 1000 / d, 1.0));
      }
    };
    media::AudioSampleReader reader{path, platform::speech::SpeechRecognizer::kSampleRate,
                                    media::AudioSampleReader::Channels::mixedToMono};
    reader.read(isCancelled,
                [&](std::span<const float> samples) { recognizer.add(samples, onUtterance); });
    // A call cancelled by now throws here instead of flushing the recognizer and reporting 1.0.
    probe.check();
    // The flush can still deliver words through onUtterance, so it comes before the final 1.0 and
    // the return.
    recognizer.finish(onUtterance);
    onProgress(1.0);
    return words;
  });
}

}  // namespace halvard::transcription
