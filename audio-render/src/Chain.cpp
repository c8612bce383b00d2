// Chain building: the measurement pass, then one node per processor.
#include <charconv>
#include <cmath>
#include <type_traits>

#include <audio_chain/AudioUnitEffect.h>
#include <audio_chain/Equalizer.h>
#include <audio_chain/Keep.h>
#include <audio_chain/Leveler.h>
#include <audio_chain/Lookahead.h>
#include <audio_chain/Measure.h>
#include <audio_chain/Normalize.h>
#include <audio_chain/Resample.h>
#include <audio_chain/RestoreSibilance.h>
#include <audio_chain/Sibilance.h>
#include <graph/CancellationError.h>
#include <graph/Run.h>
#include <platform/concurrency/CurrentTask.h>

#include "audio_render/AudioFile.h"
#include "audio_render/AudioRenderError.h"
#include "audio_render/Render.h"

namespace audio_render {

namespace ac = audio_chain;
using P = AudioProcessor;

namespace {

// The longest time that a setting sizing a buffer (a look-ahead, a window, a fade, a held pause)
// may span: beyond it a chain asks for more memory than a render has, and is refused before
// anything is built. (The dynamic equalizer's frame has its own bound.)
constexpr double kLongestBufferedMs = 60000;

// The limit itself is allowed: 60000 passes and 60000.5 throws. The names are those of the JSON
// fields, so the message points at the setting the user wrote.
void checkBuffered(const char* processor, const char* field, double ms) {
  if (ms > kLongestBufferedMs) {
    throw AudioRenderError::settingTooLarge(processor, field, decimalText(ms),
                                            decimalText(kLongestBufferedMs));
  }
}

// The settings that size buffers, checked before the take is measured.
struct BufferedSettings {
  void operator()(const P::Leveler& p) const {
    checkBuffered("leveler", "windowMs", p.windowMs);
    checkBuffered("leveler", "lookMs", p.lookMs);
  }
  void operator()(const P::RestoreSibilance& p) const {
    checkBuffered("restoreSibilance", "floorWindowMs", p.floorWindowMs);
    checkBuffered("restoreSibilance", "nearSpeechMs", p.nearSpeechMs);
    checkBuffered("restoreSibilance", "fadeMs", p.fadeMs);
  }
  void operator()(const P::TfRestormer& p) const {
    checkBuffered("tfRestormer", "shortestSilenceMs", p.shortestSilenceMs);
    checkBuffered("tfRestormer", "keptAroundSpeechMs", p.keptAroundSpeechMs);
    checkBuffered("tfRestormer", "fadeMs", p.fadeMs);
  }
  // Takes the processors that have no overload above and accepts them unchecked. A new processor
  // with a setting that sizes a buffer needs its own overload, since without one it compiles and
  // skips the limit.
  template <class Other>
  void operator()(const Other&) const {}
};

// Settings are doubles as in JSON, while the levels and frequencies of audio_chain are built from
// floats.
float single(double v) { return static_cast<float>(v); }
double seconds(double ms) { return ms / 1000.0; }

// Written as a negated comparison so that NaN is refused too: `r.low >= r.high` would be false for
// NaN and let it through. Equal ends are refused, as a band needs some width.
ac::HertzRange hertz(const HertzRange& r) {
  if (!(r.low < r.high)) throw AudioRenderError::notARange(r.low, r.high);
  return {ac::Hertz{single(r.low)}, ac::Hertz{single(r.high)}};
}
// Equal ends are allowed here, so 0 to 0 is a valid range, unlike in hertz().
ac::ClosedRange<ac::Decibel> decibels(const DecibelRange& r) {
  if (!(r.min <= r.max)) throw AudioRenderError::notARange(r.min, r.max);
  return {ac::Decibel{single(r.min)}, ac::Decibel{single(r.max)}};
}
std::pair<double, double> secondsRange(const MillisecondRange& r) {
  if (!(r.min <= r.max)) throw AudioRenderError::notARange(r.min, r.max);
  return {seconds(r.min), seconds(r.max)};
}

// A processor's node for the chain, and the node that stands for it when a later keep runs the
// earlier nodes over the whole take: the same, except for keep and restoreSibilance, which
// are built for a stream from the take's first frame there.
struct Built {
  AudioGraph chain;
  AudioGraph analysis;
};

// Turns one processor's settings into its nodes. It holds references to the state of
// Render::chain, so it must not outlive that call. `speech` is writable: it is the speech level at
// this point of the chain, and a processor that shifts the level must update it for those after
// it.
struct Builder {
  const std::string& take;
  const ac::Measure& measure;
  double start;
  const std::vector<AudioGraph>& before;  // analysis nodes of the earlier processors
  std::optional<ac::Level>& speech;
  const std::shared_ptr<SpeechModelNodes>& models;

  // For processors whose node does not depend on where the render starts.
  static Built same(AudioGraph g) { return {g, g}; }

  Built operator()(const P::Resample& p) const {
    // The range is tested before the cast because the cast would wrap: 4294967296 would become 0,
    // and -1 would become 4294967295. What is left is still put to SampleRate::of, which may turn
    // it down.
    auto rate = p.sampleRate >= 1 && p.sampleRate <= 4294967295LL
                    ? ac::SampleRate::of(static_cast<uint32_t>(p.sampleRate))
                    : std::nullopt;
    if (!rate) throw AudioRenderError::notASampleRate(p.sampleRate);
    return same(AudioGraph::node(ac::Resample(measure.rate(), *rate)));
  }
  Built operator()(const P::AudioUnit& p) const {
    std::vector<std::pair<uint64_t, float>> parameters;
    for (const auto& [key, value] : p.params) {
      uint64_t address = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), address);
      // from_chars stops at the first character that is no digit and reports success, so the end
      // must be compared as well: "12a" yields 12 but leaves "a" unread. An address beyond 64 bits
      // sets `ec`.
      if (key.empty() || ec != std::errc() || end != key.data() + key.size()) {
        throw AudioRenderError::notAParameterAddress(key);
      }
      parameters.emplace_back(address, single(value));
    }
    return same(AudioGraph::node(ac::AudioUnitEffect(
        p.componentType, p.componentSubType, p.componentManufacturer, std::move(parameters))));
  }
  Built operator()(const P::Normalize& p) const {
    ac::Normalize node(measure, ac::Level{single(p.peakDb)},
                       ac::Decibel{single(p.silentChannelBelowDb)});
    // Moves the speech level by the gain this node applies, so that later processors see the level
    // they will really receive: at -24 dB, a gain worth 6 dB makes it -18. Without this a leveler
    // after normalize would work from the take's old level.
    if (speech) speech->value += ac::Decibel::fromGain(node.gain.value).value;
    return same(AudioGraph::node(node));
  }
  Built operator()(const P::MatchEq& p) const {
    auto correction = decibels(p.correctionDb);
    std::vector<ac::Decibel> target;
    for (double v : p.target) target.push_back(ac::Decibel{single(v)});
    return same(AudioGraph::node(ac::Lookahead(ac::matchEqualizer(measure, target, correction))));
  }
  Built operator()(const P::DynamicEq& p) const {
    auto detector = hertz(p.detectorHz);
    std::optional<ac::HertzRange> reference;
    if (p.referenceHz) reference = hertz(*p.referenceHz);
    auto cut = hertz(p.cutHz);
    return same(AudioGraph::node(ac::Lookahead(
        ac::dynamicEqualizer(p.frame, detector, reference, ac::Decibel{single(p.allowedDb)},
                             single(p.ratio), ac::Decibel{single(p.maxCutDb)}, cut,
                             single(p.taperOctaves), seconds(p.attackMs), seconds(p.releaseMs)))));
  }
  Built operator()(const P::Leveler& p) const {
    // Without a measured speech level there is nothing to level against, so the build stops here.
    if (!speech) throw AudioRenderError::noSpeech(take);
    auto range = decibels(p.gainRangeDb);
    return same(AudioGraph::node(ac::Lookahead(ac::Leveler(
        *speech, ac::Level{single(p.targetDb)}, ac::Decibel{single(p.holdBelowSpeechDb)},
        ac::Level{single(p.floorDb)}, range, seconds(p.windowMs), seconds(p.lookMs),
        seconds(p.fallMs), seconds(p.riseMs)))));
  }
  Built operator()(const P::Keep& p) const {
    ac::ClassifySound classifier = classifierFor(p.sounds);
    // Opened from the first frame even when the render starts later, so that the kept stretches
    // are found over the whole take. This costs a full pass through the earlier processors for
    // each keep in the list.
    AudioFile file(take, 0);
    // Uses the analysis nodes, which are built to run from frame 0; the chain's own nodes may
    // expect the stream to begin at `start`.
    graph::run(graph::Series(before), file,
               [&](const ac::PCMBuffer& buffer) { classifier.add(buffer); });
    const auto kept = classifier.kept();
    return {AudioGraph::node(ac::Keep(kept, start)), AudioGraph::node(ac::Keep(kept, 0))};
  }
  Built operator()(const P::RestoreSibilance& p) const {
    // `measured` is the level of the take itself, whereas `speech` includes the gain of any
    // normalize before this point. Both are needed below.
    const auto measured = measure.typicalLoudLevel();
    if (!speech || !measured) throw AudioRenderError::noSpeech(take);
    auto detectorBand = hertz(p.detectorHz);
    auto referenceBand = hertz(p.referenceHz);
    auto fillBand = hertz(p.fillHz);
    auto length = secondsRange(p.lengthMs);
    ac::Sibilance detector(measure.rate(), detectorBand, referenceBand, fillBand,
                           ac::Decibel{single(p.overReferenceDb)},
                           ac::Decibel{single(p.overFloorDb)}, seconds(p.floorWindowMs),
                           p.floorShare, length);
    // The detector hears the take directly and not the output of the earlier processors, because
    // it looks for the S sounds that were there to begin with.
    AudioFile file(take, 0);
    while (auto block = file.next()) detector.add(*block);
    // The level difference is what normalize has added so far: -18 minus -24 gives 6 dB. The
    // lambda exists because the node is needed twice, once from `start` and once from the take's
    // beginning.
    auto restore = [&](double from) {
      return AudioGraph::node(ac::Lookahead(
          ac::RestoreSibilance(detector, ac::Decibel{speech->value - measured->value}, *speech,
                               seconds(p.nearSpeechMs), ac::Decibel{single(p.pauseBelowSpeechDb)},
                               ac::Decibel{single(p.underRecordingDb)}, seconds(p.fadeMs), from)));
    };
    return {restore(start), restore(0)};
  }
  Built operator()(const P::TfRestormer& p) const {
    if (!models) throw AudioRenderError::needsVocalith("tfRestormer");
    if (!speech) throw AudioRenderError::noSpeech(take);
    // Empty when no frequency counts as content, which ends in noContent below.
    auto upTo = measure.highestFrequencyWithContent(ac::Decibel{single(p.bandEndsBelowPeakDb)});
    if (!upTo) throw AudioRenderError::noContent(take);
    // Sorted rather than refused: min -40 with max -60 becomes -60 to -40.
    const float a = single(p.pauseLevelDb.min), b = single(p.pauseLevelDb.max);
    ac::PauseGate gate{ac::Decibel{single(p.pauseBelowSpeechDb)},
                       {ac::Level{std::min(a, b)}, ac::Level{std::max(a, b)}},
                       seconds(p.shortestSilenceMs),
                       seconds(p.keptAroundSpeechMs),
                       seconds(p.fadeMs)};
    return same(models->restoreSpeech(*upTo, *speech, gate));
  }
  // Needs neither a speech level nor settings, only the models.
  Built operator()(const P::MossFormer2&) const {
    if (!models) throw AudioRenderError::needsVocalith("mossFormer2");
    return same(models->removeNoise());
  }
};

}  // namespace

// Converts the settings to the classifier's units: confidences pass unchanged and times go from
// milliseconds to seconds, so a `withinMs` of 500 becomes 0.5.
ac::ClassifySound classifierFor(const KeptSounds& sounds) {
  std::optional<ac::ClassifySound::NearSpeech> near;
  if (sounds.nearSpeech) {
    near.emplace(sounds.nearSpeech->classifier.labels, sounds.nearSpeech->confidence,
                 seconds(sounds.nearSpeech->withinMs));
  }
  return ac::ClassifySound(sounds.speech.labels, sounds.speechConfidence, std::move(near),
                           seconds(sounds.shortestCutMs));
}

// Reads the take once in full to measure it, then builds the nodes in list order, since a node may
// depend on the level and the analysis nodes left by those before it. An empty list is still
// measured and gives an empty series.
AudioGraph Render::chain(const std::vector<AudioProcessor>& processors, const std::string& take,
                         double from, const std::shared_ptr<SpeechModelNodes>& models,
                         const std::function<bool()>& isStopped) {
  for (const AudioProcessor& processor : processors)
    std::visit(BufferedSettings{}, processor.value);
  AudioFile file(take, 0);
  ac::Measure measure(file.rate(), ac::Level{-70}, 0.4);
  int64_t measured = 0;
  while (auto block = file.next()) {
    // Asked once per block, so a stop takes effect at the next block of the measurement.
    if (isStopped() || platform::concurrency::isCurrentTaskCancelled()) {
      throw graph::CancellationError();
    }
    // One sample that is no number would spoil every reading of the whole take (its peak, its
    // levels, its spectrum): refused here, with its time.
    if (auto at = block->firstNotFinite()) {
      // `at` counts within the block and `measured` holds the frames before it: index 100 after
      // 8192 frames is frame 8292, which at 48000 Hz is 0.17275 s and is reported as 0.173.
      const double frame = static_cast<double>(measured + *at);
      throw AudioRenderError::notFiniteInTake(
          take, std::round(frame / static_cast<double>(file.rate().value()) * 1000) / 1000);
    }
    measure.add(*block);
    measured += block->frames();
  }
  // A separate copy that Builder may shift, while `measure` keeps the take's own readings.
  std::optional<ac::Level> speech = measure.typicalLoudLevel();
  std::vector<AudioGraph> nodes, analysis;
  for (size_t i = 0; i < processors.size(); ++i) {
    const AudioProcessor& processor = processors[i];
    std::optional<Built> built;
    try {
      // `analysis` gets this processor's node only after the visit, so a keep runs the processors
      // before it and not itself.
      built = std::visit(Builder{take, measure, from, analysis, speech, models}, processor.value);
    } catch (const ac::AudioChainError& e) {
      // Adds the position, counted from 1, because a list may hold the same processor twice and
      // the name alone would not tell which one failed.
      throw e.in("processor " + std::to_string(i + 1) + " of the list, " + processor.typeName());
    }
    nodes.push_back(std::move(built->chain));
    analysis.push_back(std::move(built->analysis));
  }
  // The analysis nodes were needed only during the build and are dropped here.
  return graph::Series(std::move(nodes));
}

}  // namespace audio_render
