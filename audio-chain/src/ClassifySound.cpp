/*
 * Decides which stretches of a recording to keep, from the sounds a classifier hears in it. add()
 * feeds buffers to an analyzer that the first non-empty buffer creates, at that buffer's sample
 * rate. kept() then completes the analysis and turns the scored windows into ranges of seconds:
 * windows confident enough of speech, plus voice sounds close to them. Ranges separated by less
 * than the shortest cut are joined, so call kept() after the last add().
 */
#include <audio_chain/ClassifySound.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <audio_chain/AudioChainError.h>
#include <platform/audio/SimulatedSoundClassifier.h>

namespace audio_chain {
namespace {

// The comparisons are negated so that NaN, for which each of them is false, is refused too.
void checkSettings(const std::vector<std::string>& labels, double confidence, double duration) {
  if (labels.empty()) throw AudioChainError::noSoundLabels();
  if (!(confidence >= 0 && confidence <= 1)) throw AudioChainError::notAConfidence(confidence);
  if (!(duration >= 0)) throw AudioChainError::notADuration(duration);
}

// A label missing from the result counts as 0, and so does an empty list. A required confidence of
// 0 therefore accepts every window.
double best(const std::map<std::string, double>& confidences,
            const std::vector<std::string>& labels) {
  double out = 0;
  for (const std::string& l : labels) {
    auto c = confidences.find(l);
    if (c != confidences.end()) out = std::max(out, c->second);
  }
  return out;
}

}  // namespace

ClassifySound::NearSpeech::NearSpeech(std::vector<std::string> l, double c, double w)
    : labels(std::move(l)), confidence(c), within(w) {
  checkSettings(labels, confidence, within);
}

ClassifySound::ClassifySound(std::vector<std::string> speech, double speechConfidence,
                             std::optional<NearSpeech> nearSpeech, double shortestCut)
    : speech_(std::move(speech)),
      speechConfidence_(speechConfidence),
      nearSpeech_(std::move(nearSpeech)),
      shortestCut_(shortestCut) {
  // Checks the members, because the speech parameter has already been moved from.
  checkSettings(speech_, speechConfidence_, shortestCut_);
}

ClassifySound::Analyzer::Analyzer(std::vector<std::string> speech,
                                  std::vector<std::string> nearSpeech, SampleRate rate)
    : speech_(std::move(speech)), nearSpeech_(std::move(nearSpeech)), rate_(rate) {
  const auto& known = platform::audio::SimulatedSoundClassifier::knownClassifications();
  std::vector<std::string> unknown;
  // Gathers the unknown names of both lists before throwing, so that one error reports them
  // together.
  for (const auto* list : {&speech_, &nearSpeech_}) {
    for (const std::string& l : *list) {
      if (std::find(known.begin(), known.end(), l) == known.end()) unknown.push_back(l);
    }
  }
  if (!unknown.empty()) throw AudioChainError::unknownSoundLabels(std::move(unknown));
  try {
    classifier_ = std::make_unique<platform::audio::SimulatedSoundClassifier>(rate.value());
  } catch (const std::exception& e) {
    throw AudioChainError::classificationFailed(e.what());
  }
}

ClassifySound::Analyzer::~Analyzer() = default;

void ClassifySound::Analyzer::analyze(const PCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (buffer.sampleRate != rate_) throw AudioChainError::wrongSampleRate(buffer.sampleRate, rate_);
  const size_t n = std::min(buffer.left.size(), buffer.right.size());
  try {
    classifier_->analyze(buffer.left.data(), buffer.right.data(), n);
  } catch (const std::exception& e) {
    throw AudioChainError::classificationFailed(e.what());
  }
  // Counted after the classifier has taken the frames, so a failed call does not lengthen the
  // recording that finish() reports.
  frames_ += static_cast<int64_t>(n);
}

ClassifySound::Analyzer::Finished ClassifySound::Analyzer::finish() {
  std::lock_guard lock(mutex_);
  Finished out;
  std::vector<platform::audio::SimulatedSoundClassifier::Result> results;
  try {
    results = classifier_->complete();
  } catch (const std::exception& e) {
    throw AudioChainError::classificationFailed(e.what());
  }
  for (const auto& r : results) {
    // A negative or NaN time would break the sorting and merging in kept(), so it is refused here.
    // A start of 0.5 with a duration of 1 becomes the range 0.5 to 1.5.
    if (!(r.start >= 0)) throw AudioChainError::notADuration(r.start);
    if (!(r.duration >= 0)) throw AudioChainError::notADuration(r.duration);
    out.windows.push_back(Window{{r.start, r.start + r.duration},
                                 best(r.confidences, speech_),
                                 best(r.confidences, nearSpeech_)});
  }
  out.length = static_cast<double>(frames_) / static_cast<double>(rate_.value());
  return out;
}

void ClassifySound::add(const PCMBuffer& buffer) {
  // An empty buffer must not create the analyzer, since its sample rate would then bind the
  // buffers that follow.
  if (buffer.frames() == 0) return;
  if (!analyzer_) {
    analyzer_ = std::make_shared<Analyzer>(
        speech_, nearSpeech_ ? nearSpeech_->labels : std::vector<std::string>{}, buffer.sampleRate);
  }
  analyzer_->analyze(buffer);
}

std::vector<SecondsRange> ClassifySound::kept() {
  if (!analyzer_) return {};
  Analyzer::Finished f = analyzer_->finish();
  return kept(f.windows, f.length);
}

// Collects the speech windows in a first pass of their own, because a voice sound may lie near
// speech that comes after it.
std::vector<SecondsRange> ClassifySound::kept(const std::vector<Window>& windows,
                                              double length) const {
  std::vector<SecondsRange> speech, nearby;
  for (const Window& w : windows) {
    if (w.speech >= speechConfidence_) speech.push_back(w.seconds);
  }
  if (nearSpeech_) {
    for (const Window& w : windows) {
      // Windows already kept as speech are skipped. Nearness is measured to speech alone, so one
      // nearby sound cannot carry the next one in.
      if (w.speech >= speechConfidence_ || w.voiceSound < nearSpeech_->confidence) continue;
      const bool near = std::any_of(speech.begin(), speech.end(), [&](const SecondsRange& s) {
        // This is the gap between the two ranges, zero or negative when they touch or overlap. For
        // speech at 2 to 3 and a window at 3.5 to 4.5 it is max(-2.5, 0.5) = 0.5 seconds.
        return std::max(s.lower - w.seconds.upper, w.seconds.lower - s.upper) <=
               nearSpeech_->within;
      });
      if (near) nearby.push_back(w.seconds);
    }
  }
  std::vector<SecondsRange> ranges = speech;
  ranges.insert(ranges.end(), nearby.begin(), nearby.end());
  // The merge below compares a range with the last one written and no other, which works only in
  // order of start.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const SecondsRange& a, const SecondsRange& b) { return a.lower < b.lower; });
  std::vector<SecondsRange> out;
  for (const SecondsRange& r : ranges) {
    // With a shortest cut of 0.5, the ranges 0 to 1 and 1.3 to 2 become 0 to 2, while a gap of
    // exactly 0.5 stays a cut. Taking the larger upper bound keeps a range that lies inside the
    // previous one from shortening it.
    if (!out.empty() && r.lower - out.back().upper < shortestCut_) {
      out.back().upper = std::max(out.back().upper, r.upper);
    } else {
      out.push_back(r);
    }
  }
  if (!out.empty()) {
    // The start and end of the recording follow the same rule: a cut there shorter than the limit
    // is not made.
    if (out.front().lower < shortestCut_) out.front().lower = 0;
    // Also true when the last window runs past the recording: with a length of 10 and an end of
    // 10.4 the range is pulled back to 10, though never below its own start.
    if (length - out.back().upper < shortestCut_) {
      out.back().upper = std::max(out.back().lower, length);
    }
  }
  return out;
}

}  // namespace audio_chain
