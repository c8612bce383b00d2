/*
 * Describes the audio processors three ways that must agree: as types for JavaScript, as values
 * read from JSON, and as JSON written back. The key names are string literals repeated in the type
 * descriptions, the decoders and the encoders, so a renamed or added field has to change in all
 * three. A processor is a variant whose case is named by a "type" key lying beside its fields in
 * one flat object. Decoding checks shapes and tags but not whether numbers make sense; the chain
 * builder does that when it turns the values into nodes.
 */
#include "audio_render/AudioProcessor.h"

#include <type_traits>

namespace audio_render {

namespace {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using P = AudioProcessor;

// Indexed by the variant's index, so the order here must be the order of the alternatives in
// `AudioProcessor::value`: index 5 gives "leveler". A swapped pair would still compile, and encode
// would then write a tag that decode reads as another processor. The spelling must also equal the
// strings decode compares against.
constexpr const char* kNames[] = {"resample",    "audioUnit",  "normalize", "matchEq",
                                  "dynamicEq",   "leveler",    "keep",      "restoreSibilance",
                                  "tfRestormer", "mossFormer2"};

// The last member is the field's description. This shorthand leaves it empty; fields that carry a
// description are written out as braced descriptors instead.
FieldDescriptor field(const char* name, JSType type) {
  return {name, std::move(type), std::nullopt};
}
// Integers are declared through this too: `sampleRate` and `frame` are plain numbers to
// JavaScript, though decode reads them as int64_t.
FieldDescriptor number(const char* name) { return field(name, JSType::number()); }

// Builds a structure of two required numbers, with the key names left to the caller because hertz
// ranges say low and high where the others say min and max.
template <class Range>
JSType rangeType(const char* name, const char* lower, const char* upper) {
  // The capture copies the pointers, not the text, so `name`, `lower` and `upper` must outlive the
  // callback. The callers pass string literals, which last as long as the program; a c_str() of a
  // local string could dangle.
  return JSType::named(name, [=] {
    return JSTypeDefinition::structure({name, std::nullopt, {number(lower), number(upper)}});
  });
}

}  // namespace

JSType DecibelRange::jsType() { return rangeType<DecibelRange>("DecibelRange", "min", "max"); }
// The keys differ from the other two ranges: "low" and "high" here must stay equal to those in the
// HertzRange decode and encode.
JSType HertzRange::jsType() { return rangeType<HertzRange>("HertzRange", "low", "high"); }
JSType MillisecondRange::jsType() {
  return rangeType<MillisecondRange>("MillisecondRange", "min", "max");
}

// A tagged union although it has one case, so its JSON carries a "type" key and another classifier
// could be added without changing the shape of the existing one. A new case needs a branch in
// decode and encode as well.
JSType Classifier::jsType() {
  return JSType::named("Classifier", [] {
    return JSTypeDefinition::taggedUnion(
        {"Classifier",
         "What `keep` listens with. Apple's built-in sound classifier scores every 1 s window per "
         "label.",
         {{"classifySound", std::nullopt, {field("labels", JSType::array(JSType::string()))}}}});
  });
}

// The nested classifier is an object with its own "type" key, not a bare list of labels.
JSType NearSpeech::jsType() {
  return JSType::named("NearSpeech", [] {
    return JSTypeDefinition::structure(
        {"NearSpeech",
         "A window where one of `classifier`'s labels scores `confidence` or more counts when "
         "speech lies within\n`withinMs` of it: a sigh between two sentences stays, a sigh on its "
         "own goes. The classifier scores 1 s\nwindows, a new one every half second, so "
         "\"within\" is really one or two windows.",
         {field("classifier", Classifier::jsType()), number("confidence"), number("withinMs")}});
  });
}

// `nearSpeech` is the one optional field. It has to stay optional here as long as decode uses
// decodeIfPresent and encode uses encodeIfPresent for it.
JSType KeptSounds::jsType() {
  return JSType::named("KeptSounds", [] {
    return JSTypeDefinition::structure(
        {"KeptSounds",
         "What `keep` keeps, and what the editor asks the classifier about.",
         {{"speech", Classifier::jsType(),
           "A window where one of these labels scores `speechConfidence` or more is speech."},
          number("speechConfidence"),
          {"nearSpeech", JSType::optional(NearSpeech::jsType()),
           "The sounds a voice makes between words, kept when close to words. Nil: only speech "
           "counts."},
          {"shortestCutMs", JSType::number(),
           "A stretch with neither, this long or longer, is silenced."}}});
  });
}

// The case names and their order follow `kNames`, and the field names follow the branches of
// decode and encode below. The descriptions are text shown to users of the type, so a change in
// what a processor does belongs there too.
JSType AudioProcessor::jsType() {
  return JSType::named("AudioProcessor", [] {
    // Built once and reused, since several fields below share the same two range types.
    const JSType hz = HertzRange::jsType();
    const JSType db = DecibelRange::jsType();
    return JSTypeDefinition::taggedUnion(
        {"AudioProcessor",
         "One processor of a chain, as the app lists it: `{ type: \"normalize\", peakDb: -6, … "
         "}`. Every number the\nsound depends on is here; the library holds none. The order of "
         "the list is the order of the chain.",
         {{"resample",
           "The take's rate to `sampleRate`. A take already at that rate passes through.",
           {number("sampleRate")}},
          {"audioUnit",
           "One of Apple's AudioUnits by its four-character codes (Apple's names for them), its "
           "knobs by\naddress. Neighbors in the list render through one engine.",
           {field("componentType", JSType::string()), field("componentSubType", JSType::string()),
            field("componentManufacturer", JSType::string()),
            field("params", JSType::record(JSType::number()))}},
          {"normalize",
           "Brings the take's peak to `peakDb`. A channel `silentChannelBelowDb` or more under "
           "the other becomes\na copy of the other.",
           {number("peakDb"), number("silentChannelBelowDb")}},
          {"matchEq",
           "Moves the take's own speech spectrum onto `target`: 25 third-octave levels in dB re 1 "
           "kHz, 63 Hz\nto 16 kHz. A band moves by `correctionDb` at most.",
           {field("target", JSType::array(JSType::number())), field("correctionDb", db)}},
          {"dynamicEq",
           "Cuts `cutHz` while `detectorHz` sticks out over `referenceHz` (nil: the whole frame) "
           "by more than\n`allowedDb`. A de-esser is this with the sibilance band as the "
           "detector.",
           {number("frame"), field("detectorHz", hz), field("referenceHz", JSType::optional(hz)),
            number("allowedDb"), number("ratio"), number("maxCutDb"), field("cutHz", hz),
            number("taperOctaves"), number("attackMs"), number("releaseMs")}},
          {"leveler",
           "Brings speech to `targetDb` over seconds. Holds still in pauses so noise never comes "
           "up.",
           {number("targetDb"), number("holdBelowSpeechDb"), number("floorDb"),
            field("gainRangeDb", db), number("windowMs"), number("lookMs"), number("fallMs"),
            number("riseMs")}},
          {"keep",
           "Silence outside the speech, and the sounds near it, that `sounds` describes. The take "
           "keeps its length.",
           {field("sounds", KeptSounds::jsType())}},
          {"restoreSibilance",
           "Wherever the take has an S near speech and the chain's output has none, writes noise "
           "into `fillHz`,\nas loud per 1 kHz as the take's own S there.",
           {field("detectorHz", hz), field("referenceHz", hz), field("fillHz", hz),
            number("overReferenceDb"), number("overFloorDb"), number("floorWindowMs"),
            number("floorShare"), field("lengthMs", MillisecondRange::jsType()),
            number("nearSpeechMs"), number("pauseBelowSpeechDb"), number("underRecordingDb"),
            number("fadeMs")}},
          {"tfRestormer",
           "TF-Restormer: restores the take's speech to full band, its highs up to 17 kHz. The "
           "model sees the take\nup to where its spectrum falls `bandEndsBelowPeakDb` under its "
           "peak. A pause `pauseBelowSpeechDb` under\nthe speech level, kept inside "
           "`pauseLevelDb`, is written as silence once it lasts `shortestSilenceMs`\nplus "
           "`keptAroundSpeechMs` on each side; each run of speech fades in and out over "
           "`fadeMs`. Runs only\nin the vocalith service, on macOS 14 and Apple silicon.",
           {number("bandEndsBelowPeakDb"), number("pauseBelowSpeechDb"), field("pauseLevelDb", db),
            number("shortestSilenceMs"), number("keptAroundSpeechMs"), number("fadeMs")}},
          {"mossFormer2",
           "MossFormer2: takes the noise and the room out of the speech. Runs only in the "
           "vocalith service, on\nmacOS 14 and Apple silicon.",
           {}}}});
  });
}

// Serves both as the JSON tag and as the name put into chain errors. The index must stay below the
// ten entries of `kNames`, so a new alternative needs its name added there.
std::string AudioProcessor::typeName() const { return kNames[value.index()]; }

// True for the two processors whose nodes come from SpeechModelNodes; building a chain with either
// one and no models throws needsVocalith. A further model-backed processor has to be added to this
// test by hand.
bool AudioProcessor::isSpeechModel() const {
  return std::holds_alternative<TfRestormer>(value) || std::holds_alternative<MossFormer2>(value);
}

// The order of the ends is not checked here: min 6 with max -6 decodes, and is refused with
// notARange when the chain builder converts it through decibels().
void decode(const platform::json::Decoder& d, DecibelRange& out) {
  auto c = d.container();
  out.min = c.decode<double>("min");
  out.max = c.decode<double>("max");
}
// An empty or reversed band decodes as well; hertz() in the chain builder demands low strictly
// below high.
void decode(const platform::json::Decoder& d, HertzRange& out) {
  auto c = d.container();
  out.low = c.decode<double>("low");
  out.high = c.decode<double>("high");
}
// Values stay in milliseconds here and become seconds only when the chain is built.
void decode(const platform::json::Decoder& d, MillisecondRange& out) {
  auto c = d.container();
  out.min = c.decode<double>("min");
  out.max = c.decode<double>("max");
}
// The tag is checked before the labels are read, so an unknown classifier is reported as such and
// not as a missing "labels" key.
void decode(const platform::json::Decoder& d, Classifier& out) {
  auto c = d.container();
  const std::string type = c.decode<std::string>("type");
  if (type != "classifySound") {
    // The error is raised from the decoder of the "type" key rather than of the whole object,
    // since that value is what is wrong.
    throw c.superDecoder("type").dataCorruptedError(type + " is not a Classifier");
  }
  out.labels = c.decode<std::vector<std::string>>("labels");
}
// The numbers are taken as given: a confidence outside 0 to 1 is not refused at this point.
void decode(const platform::json::Decoder& d, NearSpeech& out) {
  auto c = d.container();
  out.classifier = c.decode<Classifier>("classifier");
  out.confidence = c.decode<double>("confidence");
  out.withinMs = c.decode<double>("withinMs");
}
void decode(const platform::json::Decoder& d, KeptSounds& out) {
  auto c = d.container();
  out.speech = c.decode<Classifier>("speech");
  out.speechConfidence = c.decode<double>("speechConfidence");
  // An absent key leaves the optional empty, and classifierFor then builds a classifier for which
  // only speech counts.
  out.nearSpeech = c.decodeIfPresent<NearSpeech>("nearSpeech");
  out.shortestCutMs = c.decode<double>("shortestCutMs");
}

// The tag picks a branch, which fills a local value and assigns it to `out.value` last. If a key
// is missing or has the wrong type, the exception leaves before that assignment and `out.value`
// keeps what it held.
void decode(const platform::json::Decoder& d, AudioProcessor& out) {
  auto c = d.container();
  const std::string type = c.decode<std::string>("type");
  auto num = [&](const char* key) { return c.decode<double>(key); };
  if (type == "resample") {
    // Any int64_t gets through here; zero, negative and oversized rates are turned down with
    // notASampleRate when the node is built.
    out.value = P::Resample{c.decode<int64_t>("sampleRate")};
  } else if (type == "audioUnit") {
    P::AudioUnit u;
    u.componentType = c.decode<std::string>("componentType");
    u.componentSubType = c.decode<std::string>("componentSubType");
    u.componentManufacturer = c.decode<std::string>("componentManufacturer");
    // The keys are parameter addresses written as decimal text, because JSON object keys are
    // strings. They stay text here and are parsed while the chain is built, so a key such as
    // "gain" fails there and not in decoding.
    u.params = c.decode<std::map<std::string, double>>("params");
    out.value = std::move(u);
  } else if (type == "normalize") {
    P::Normalize n;
    n.peakDb = num("peakDb");
    n.silentChannelBelowDb = num("silentChannelBelowDb");
    out.value = n;
  } else if (type == "matchEq") {
    P::MatchEq m;
    // The number of levels is not compared with the 25 that the type's description names; the list
    // is handed on at whatever length it has.
    m.target = c.decode<std::vector<double>>("target");
    m.correctionDb = c.decode<DecibelRange>("correctionDb");
    out.value = std::move(m);
  } else if (type == "dynamicEq") {
    P::DynamicEq e;
    // Read as an integer, so it does not go through `num`, which decodes doubles.
    e.frame = c.decode<int64_t>("frame");
    e.detectorHz = c.decode<HertzRange>("detectorHz");
    // Absent means that the detector is compared with the whole frame instead of a reference band.
    e.referenceHz = c.decodeIfPresent<HertzRange>("referenceHz");
    e.allowedDb = num("allowedDb");
    e.ratio = num("ratio");
    e.maxCutDb = num("maxCutDb");
    e.cutHz = c.decode<HertzRange>("cutHz");
    e.taperOctaves = num("taperOctaves");
    e.attackMs = num("attackMs");
    e.releaseMs = num("releaseMs");
    out.value = e;
  } else if (type == "leveler") {
    P::Leveler l;
    l.targetDb = num("targetDb");
    l.holdBelowSpeechDb = num("holdBelowSpeechDb");
    l.floorDb = num("floorDb");
    l.gainRangeDb = c.decode<DecibelRange>("gainRangeDb");
    l.windowMs = num("windowMs");
    l.lookMs = num("lookMs");
    l.fallMs = num("fallMs");
    l.riseMs = num("riseMs");
    out.value = l;
  } else if (type == "keep") {
    out.value = P::Keep{c.decode<KeptSounds>("sounds")};
  } else if (type == "restoreSibilance") {
    P::RestoreSibilance r;
    r.detectorHz = c.decode<HertzRange>("detectorHz");
    r.referenceHz = c.decode<HertzRange>("referenceHz");
    r.fillHz = c.decode<HertzRange>("fillHz");
    r.overReferenceDb = num("overReferenceDb");
    r.overFloorDb = num("overFloorDb");
    r.floorWindowMs = num("floorWindowMs");
    r.floorShare = num("floorShare");
    // A MillisecondRange, whose order is checked only when the chain is built.
    r.lengthMs = c.decode<MillisecondRange>("lengthMs");
    r.nearSpeechMs = num("nearSpeechMs");
    r.pauseBelowSpeechDb = num("pauseBelowSpeechDb");
    r.underRecordingDb = num("underRecordingDb");
    r.fadeMs = num("fadeMs");
    out.value = r;
  } else if (type == "tfRestormer") {
    P::TfRestormer t;
    t.bandEndsBelowPeakDb = num("bandEndsBelowPeakDb");
    t.pauseBelowSpeechDb = num("pauseBelowSpeechDb");
    // The two ends may arrive in either order: for this field the chain builder sorts them instead
    // of refusing the range.
    t.pauseLevelDb = c.decode<DecibelRange>("pauseLevelDb");
    t.shortestSilenceMs = num("shortestSilenceMs");
    t.keptAroundSpeechMs = num("keptAroundSpeechMs");
    t.fadeMs = num("fadeMs");
    out.value = t;
  } else if (type == "mossFormer2") {
    // Has no settings, so the tag is the whole of its JSON and further keys in the object are not
    // looked at.
    out.value = P::MossFormer2{};
  } else {
    // Reached for a tag that matches no branch, including one that differs only in case: "Leveler"
    // is not "leveler".
    throw c.superDecoder("type").dataCorruptedError(type + " is not a AudioProcessor");
  }
}

// The encoders write the same keys that the decoders read, so an encoded value can be decoded
// again.
void encode(platform::json::Encoder& e, const DecibelRange& v) {
  auto c = e.container();
  c.encode("min", v.min);
  c.encode("max", v.max);
}
void encode(platform::json::Encoder& e, const HertzRange& v) {
  auto c = e.container();
  c.encode("low", v.low);
  c.encode("high", v.high);
}
void encode(platform::json::Encoder& e, const MillisecondRange& v) {
  auto c = e.container();
  c.encode("min", v.min);
  c.encode("max", v.max);
}
void encode(platform::json::Encoder& e, const Classifier& v) {
  auto c = e.container();
  // Written as a constant because Classifier stores only its labels; decode insists on exactly
  // this text.
  c.encode("type", std::string("classifySound"));
  c.encode("labels", v.labels);
}
void encode(platform::json::Encoder& e, const NearSpeech& v) {
  auto c = e.container();
  c.encode("classifier", v.classifier);
  c.encode("confidence", v.confidence);
  c.encode("withinMs", v.withinMs);
}
void encode(platform::json::Encoder& e, const KeptSounds& v) {
  auto c = e.container();
  c.encode("speech", v.speech);
  c.encode("speechConfidence", v.speechConfidence);
  // The counterpart of decodeIfPresent: an empty optional has to come back as an empty one, not as
  // a NearSpeech with zeros.
  c.encodeIfPresent("nearSpeech", v.nearSpeech);
  c.encode("shortestCutMs", v.shortestCutMs);
}

// Writes the tag and then the fields into the same container, so they end up side by side:
// {"type": "resample", "sampleRate": 48000}, with no nested object for the settings.
void encode(platform::json::Encoder& e, const AudioProcessor& v) {
  auto c = e.container();
  c.encode("type", v.typeName());
  // The generic lambda is instantiated once for each alternative, and there T is the bare settings
  // type with const and reference removed, as is_same_v needs.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        // It has to be `if constexpr`: a plain `if` would compile all branches for each T and fail
        // on members that T lacks. There is no final else, so MossFormer2 writes its tag alone. A
        // new alternative without a branch would also compile, and its fields would be missing
        // from the JSON.
        if constexpr (std::is_same_v<T, P::Resample>) {
          c.encode("sampleRate", p.sampleRate);
        } else if constexpr (std::is_same_v<T, P::AudioUnit>) {
          c.encode("componentType", p.componentType);
          c.encode("componentSubType", p.componentSubType);
          c.encode("componentManufacturer", p.componentManufacturer);
          c.encode("params", p.params);
        } else if constexpr (std::is_same_v<T, P::Normalize>) {
          c.encode("peakDb", p.peakDb);
          c.encode("silentChannelBelowDb", p.silentChannelBelowDb);
        } else if constexpr (std::is_same_v<T, P::MatchEq>) {
          c.encode("target", p.target);
          c.encode("correctionDb", p.correctionDb);
        } else if constexpr (std::is_same_v<T, P::DynamicEq>) {
          c.encode("frame", p.frame);
          c.encode("detectorHz", p.detectorHz);
          // Leaves the choice of "whole frame" intact through a round trip, since an empty
          // reference is read back as empty.
          c.encodeIfPresent("referenceHz", p.referenceHz);
          c.encode("allowedDb", p.allowedDb);
          c.encode("ratio", p.ratio);
          c.encode("maxCutDb", p.maxCutDb);
          c.encode("cutHz", p.cutHz);
          c.encode("taperOctaves", p.taperOctaves);
          c.encode("attackMs", p.attackMs);
          c.encode("releaseMs", p.releaseMs);
        } else if constexpr (std::is_same_v<T, P::Leveler>) {
          c.encode("targetDb", p.targetDb);
          c.encode("holdBelowSpeechDb", p.holdBelowSpeechDb);
          c.encode("floorDb", p.floorDb);
          c.encode("gainRangeDb", p.gainRangeDb);
          c.encode("windowMs", p.windowMs);
          c.encode("lookMs", p.lookMs);
          c.encode("fallMs", p.fallMs);
          c.encode("riseMs", p.riseMs);
        } else if constexpr (std::is_same_v<T, P::Keep>) {
          c.encode("sounds", p.sounds);
        } else if constexpr (std::is_same_v<T, P::RestoreSibilance>) {
          c.encode("detectorHz", p.detectorHz);
          c.encode("referenceHz", p.referenceHz);
          c.encode("fillHz", p.fillHz);
          c.encode("overReferenceDb", p.overReferenceDb);
          c.encode("overFloorDb", p.overFloorDb);
          c.encode("floorWindowMs", p.floorWindowMs);
          c.encode("floorShare", p.floorShare);
          c.encode("lengthMs", p.lengthMs);
          c.encode("nearSpeechMs", p.nearSpeechMs);
          c.encode("pauseBelowSpeechDb", p.pauseBelowSpeechDb);
          c.encode("underRecordingDb", p.underRecordingDb);
          c.encode("fadeMs", p.fadeMs);
        } else if constexpr (std::is_same_v<T, P::TfRestormer>) {
          c.encode("bandEndsBelowPeakDb", p.bandEndsBelowPeakDb);
          c.encode("pauseBelowSpeechDb", p.pauseBelowSpeechDb);
          c.encode("pauseLevelDb", p.pauseLevelDb);
          c.encode("shortestSilenceMs", p.shortestSilenceMs);
          c.encode("keptAroundSpeechMs", p.keptAroundSpeechMs);
          c.encode("fadeMs", p.fadeMs);
        }
      },
      v.value);
}

}  // namespace audio_render
