// AudioProcessor: one processor of a chain as the application lists it, with its settings
// records, their JSON coding and their published schema types.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace audio_render {

// Ranges are not tested when decoded; chain building refuses inverted ones (notARange).
struct DecibelRange {
  double min = 0;
  double max = 0;
  static native_bridge::JSType jsType();
  bool operator==(const DecibelRange&) const = default;
};
// A type of its own, so the compiler refuses a frequency band where a range of decibels or
// milliseconds is expected.
struct HertzRange {
  double low = 0;
  double high = 0;
  static native_bridge::JSType jsType();
  bool operator==(const HertzRange&) const = default;
};
struct MillisecondRange {
  double min = 0;
  double max = 0;
  static native_bridge::JSType jsType();
  bool operator==(const MillisecondRange&) const = default;
};

// The platform's sound classifier and the labels it is asked about (one case, "classifySound").
struct Classifier {
  // Equality compares the labels in order: the same labels listed in another order make a
  // different classifier.
  std::vector<std::string> labels;
  static native_bridge::JSType jsType();
  bool operator==(const Classifier&) const = default;
};
struct NearSpeech {
  Classifier classifier;
  double confidence = 0;
  double withinMs = 0;
  static native_bridge::JSType jsType();
  bool operator==(const NearSpeech&) const = default;
};
// classifierFor() turns this record into the running classifier. An absent nearSpeech is not the
// same as one filled with zeros; the two compare unequal.
struct KeptSounds {
  Classifier speech;
  double speechConfidence = 0;
  std::optional<NearSpeech> nearSpeech;
  double shortestCutMs = 0;
  static native_bridge::JSType jsType();
  bool operator==(const KeptSounds&) const = default;
};

// The settings of each case of AudioProcessor, in the order of its JSON fields.
namespace processor {
// The rate is signed and 64 bits wide, as AudioRenderError::notASampleRate() takes it, so a
// negative or oversized rate can be held and reported unchanged.
struct Resample {
  int64_t sampleRate = 0;
  bool operator==(const Resample&) const = default;
};
// params is ordered by key, so records with the same parameters are equal whatever order these
// were inserted in.
struct AudioUnit {
  std::string componentType, componentSubType, componentManufacturer;
  std::map<std::string, double> params;
  bool operator==(const AudioUnit&) const = default;
};
struct Normalize {
  double peakDb = 0, silentChannelBelowDb = 0;
  bool operator==(const Normalize&) const = default;
};
struct MatchEq {
  std::vector<double> target;
  DecibelRange correctionDb;
  bool operator==(const MatchEq&) const = default;
};
// referenceHz may be absent, which differs from a band of 0 to 0 Hz; detectorHz and cutHz are
// always present and start as 0 to 0.
struct DynamicEq {
  int64_t frame = 0;
  HertzRange detectorHz;
  std::optional<HertzRange> referenceHz;
  double allowedDb = 0, ratio = 0, maxCutDb = 0;
  HertzRange cutHz;
  double taperOctaves = 0, attackMs = 0, releaseMs = 0;
  bool operator==(const DynamicEq&) const = default;
};
// The suffixes carry the units, and nothing here converts them: a windowMs of 250 is 0.25 s to
// code that works in seconds.
struct Leveler {
  double targetDb = 0, holdBelowSpeechDb = 0, floorDb = 0;
  DecibelRange gainRangeDb;
  double windowMs = 0, lookMs = 0, fallMs = 0, riseMs = 0;
  bool operator==(const Leveler&) const = default;
};
struct Keep {
  KeptSounds sounds;
  bool operator==(const Keep&) const = default;
};
// The three bands share one type, so the compiler does not notice two of them swapped; positional
// initialisation must keep the order detector, reference, fill.
struct RestoreSibilance {
  HertzRange detectorHz, referenceHz, fillHz;
  double overReferenceDb = 0, overFloorDb = 0, floorWindowMs = 0, floorShare = 0;
  MillisecondRange lengthMs;
  double nearSpeechMs = 0, pauseBelowSpeechDb = 0, underRecordingDb = 0, fadeMs = 0;
  bool operator==(const RestoreSibilance&) const = default;
};
struct TfRestormer {
  double bandEndsBelowPeakDb = 0, pauseBelowSpeechDb = 0;
  DecibelRange pauseLevelDb;
  double shortestSilenceMs = 0, keptAroundSpeechMs = 0, fadeMs = 0;
  bool operator==(const TfRestormer&) const = default;
};
// Holds no settings, so two values are always equal; the type alone marks the case.
struct MossFormer2 {
  bool operator==(const MossFormer2&) const = default;
};
}  // namespace processor

// One entry of the list that Render::chain() turns into nodes, in order. A new case needs its
// place in Case and matching handling in typeName(), jsType(), decode() and encode().
struct AudioProcessor {
  using Resample = processor::Resample;
  using AudioUnit = processor::AudioUnit;
  using Normalize = processor::Normalize;
  using MatchEq = processor::MatchEq;
  using DynamicEq = processor::DynamicEq;
  using Leveler = processor::Leveler;
  using Keep = processor::Keep;
  using RestoreSibilance = processor::RestoreSibilance;
  using TfRestormer = processor::TfRestormer;
  using MossFormer2 = processor::MossFormer2;
  using Case = std::variant<Resample, AudioUnit, Normalize, MatchEq, DynamicEq, Leveler, Keep,
                            RestoreSibilance, TfRestormer, MossFormer2>;

  // A default-constructed value holds the first alternative, a Resample with rate 0, so reordering
  // Case changes the default. Equality compares the case first, then its settings.
  Case value;

  // "resample", "audioUnit", ...: the case's name, its "type" in JSON.
  std::string typeName() const;
  // Whether the case is one of the two speech networks (tfRestormer, mossFormer2).
  bool isSpeechModel() const;

  static native_bridge::JSType jsType();
  bool operator==(const AudioProcessor&) const = default;
};

// The type of `out` picks the overload, which fills it in place. Being in the records' namespace,
// these functions are found by argument-dependent lookup from other namespaces too.
void decode(const platform::json::Decoder& decoder, DecibelRange& out);
void decode(const platform::json::Decoder& decoder, HertzRange& out);
void decode(const platform::json::Decoder& decoder, MillisecondRange& out);
void decode(const platform::json::Decoder& decoder, Classifier& out);
void decode(const platform::json::Decoder& decoder, NearSpeech& out);
void decode(const platform::json::Decoder& decoder, KeptSounds& out);
// No overload is declared here for the records in `processor`: a case is coded as a whole
// AudioProcessor, together with its type name.
void decode(const platform::json::Decoder& decoder, AudioProcessor& out);
void encode(platform::json::Encoder& encoder, const DecibelRange& value);
void encode(platform::json::Encoder& encoder, const HertzRange& value);
void encode(platform::json::Encoder& encoder, const MillisecondRange& value);
void encode(platform::json::Encoder& encoder, const Classifier& value);
void encode(platform::json::Encoder& encoder, const NearSpeech& value);
void encode(platform::json::Encoder& encoder, const KeptSounds& value);
// Has to write the type name and fields that decode() reads, or a list would not survive the round
// trip.
void encode(platform::json::Encoder& encoder, const AudioProcessor& value);

}  // namespace audio_render
