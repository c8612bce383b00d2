// AudioChainError: the one error type of the audio chain, each case with the offending values.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <audio_chain/AudioUnitDescription.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// Callers build an error through a named static factory, which pairs one code with the payload
// alternative that fits it, and both pass through the private constructor. Handlers branch on
// code() first and then read the matching alternative from payload(), because several codes share
// a payload type and the payload alone doesn't identify the case. The text lives beside these two
// as strings; in() yields an error with a place added and leaves its own object unchanged.
// Comparison looks at code and payload only, so wording and place don't affect it.
enum class AudioChainErrorCode {
  // Zero is never a meaningful case; the rest keep their declaration order.
  kWrongSampleRate = 1,
  // Values count up from 1, so this is 2 and the last case is 38. Inserting a case in the middle
  // renumbers those after it.
  kLengthsDiffer,
  kNoFFT,
  kStftFrameIsNotAPositiveMultipleOfFour,
  kBandOutsideTheSpectrum,
  kWrongSampleCount,
  kNotADuration,
  kBandHoldsNoFrequency,
  kNotAShare,
  kWrongGainCount,
  kNotAMatchTarget,
  kNotACorrection,
  kNotAMaxCut,
  kNotALevel,
  kNotADifference,
  kNotARatio,
  kNotAQuietestLevel,
  kWrongBinCount,
  kWrongSpectrumCount,
  kNoFormat,
  kBlockDoesNotFitABuffer,
  kTooManyChannels,
  kNotAFourCharacterCode,
  kNoSuchAudioUnit,
  kAudioUnitHasNoParameters,
  kNoSuchParameter,
  kRenderFailed,
  kRenderedWrongFrameCount,
  kNoConverter,
  kConversionFailed,
  kClassificationFailed,
  kUnknownSoundLabels,
  kNotAConfidence,
  kMeasureHasNoAudio,
  kBufferIsNotPlanarFloat,
  kBufferHasNoSampleRate,
  kInputNodeRefusedTheFormat,
  kNoSoundLabels,
};

// what() names the case, then says what is wrong with the values ("wrongSampleRate: audio at
// 44100 Hz reached a processor that takes 48000 Hz only: ..."), and where, once a caller has
// said so with in(). Equal when the case and every payload field are equal.
class AudioChainError : public std::exception {
 public:
  // Two counts: got/want, or (for lengthsDiffer) the receiver's length, then the other's.
  struct Counts {
    int64_t got;
    int64_t want;
    bool operator==(const Counts&) const = default;
  };
  // Both fields share a type, so swapping them compiles silently; keep the order got, want.
  struct Rates {
    SampleRate got;   // for noConverter: from
    SampleRate want;  // for noConverter: to
    bool operator==(const Rates&) const = default;
  };
  // Equality goes through AudioUnitDescription's operator==, so two of these that differ only in
  // the unit's flags are equal.
  struct Parameter {
    uint64_t address;
    AudioUnitDescription unit;
    bool operator==(const Parameter&) const = default;
  };
  using Payload =
      std::variant<std::monostate, int64_t, double, float, std::string, Counts, Rates, HertzRange,
                   ClosedRange<Decibel>, Decibel, Level, SampleRate, std::vector<Decibel>,
                   std::vector<std::string>, AudioUnitDescription, Parameter>;

  static AudioChainError wrongSampleRate(SampleRate got, SampleRate want) {
    return {AudioChainErrorCode::kWrongSampleRate, Rates{got, want}};
  }
  // Lookahead::push passes left, then right: channels of 480 and 479 samples give Counts{480,
  // 479}.
  static AudioChainError lengthsDiffer(int64_t receiver, int64_t other) {
    return {AudioChainErrorCode::kLengthsDiffer, Counts{receiver, other}};
  }
  static AudioChainError noFFT(int64_t frame) { return {AudioChainErrorCode::kNoFFT, frame}; }
  static AudioChainError stftFrameIsNotAPositiveMultipleOfFour(int64_t frame) {
    return {AudioChainErrorCode::kStftFrameIsNotAPositiveMultipleOfFour, frame};
  }
  static AudioChainError bandOutsideTheSpectrum(HertzRange band) {
    return {AudioChainErrorCode::kBandOutsideTheSpectrum, band};
  }
  // Equalizer::process throws this before it touches its scratch buffers: a window of 1000 frames
  // against an STFT frame of 2048 gives Counts{1000, 2048}.
  static AudioChainError wrongSampleCount(int64_t got, int64_t want) {
    return {AudioChainErrorCode::kWrongSampleCount, Counts{got, want}};
  }
  // Carries the value but not which argument held it. Where several durations are checked, as in
  // Leveler, the order of the checks decides which one is reported.
  static AudioChainError notADuration(double seconds) {
    return {AudioChainErrorCode::kNotADuration, seconds};
  }
  static AudioChainError bandHoldsNoFrequency(HertzRange band) {
    return {AudioChainErrorCode::kBandHoldsNoFrequency, band};
  }
  static AudioChainError notAShare(double share) {
    return {AudioChainErrorCode::kNotAShare, share};
  }
  // Equalizer::process throws this after asking the rule for gains and before scaling a spectrum,
  // since its loop reads one gain per bin.
  static AudioChainError wrongGainCount(int64_t got, int64_t want) {
    return {AudioChainErrorCode::kWrongGainCount, Counts{got, want}};
  }
  // Taken by value and moved into the payload, so a caller that passes a temporary pays for no
  // copy of the list.
  static AudioChainError notAMatchTarget(std::vector<Decibel> target) {
    return {AudioChainErrorCode::kNotAMatchTarget, std::move(target)};
  }
  static AudioChainError notACorrection(ClosedRange<Decibel> correction) {
    return {AudioChainErrorCode::kNotACorrection, correction};
  }
  static AudioChainError notAMaxCut(Decibel cut) { return {AudioChainErrorCode::kNotAMaxCut, cut}; }
  static AudioChainError notALevel(Level level) { return {AudioChainErrorCode::kNotALevel, level}; }
  static AudioChainError notADifference(Decibel d) {
    return {AudioChainErrorCode::kNotADifference, d};
  }
  // A float argument selects the variant's float alternative, not double, so read it with
  // std::get<float>; std::get<double> would throw std::bad_variant_access.
  static AudioChainError notARatio(float ratio) { return {AudioChainErrorCode::kNotARatio, ratio}; }
  static AudioChainError notAQuietestLevel(Level level) {
    return {AudioChainErrorCode::kNotAQuietestLevel, level};
  }
  static AudioChainError wrongBinCount(int64_t got, int64_t want) {
    return {AudioChainErrorCode::kWrongBinCount, Counts{got, want}};
  }
  static AudioChainError wrongSpectrumCount(int64_t got, int64_t want) {
    return {AudioChainErrorCode::kWrongSpectrumCount, Counts{got, want}};
  }
  static AudioChainError noFormat(SampleRate at) { return {AudioChainErrorCode::kNoFormat, at}; }
  static AudioChainError blockDoesNotFitABuffer(int64_t frames) {
    return {AudioChainErrorCode::kBlockDoesNotFitABuffer, frames};
  }
  static AudioChainError tooManyChannels(int64_t channels) {
    return {AudioChainErrorCode::kTooManyChannels, channels};
  }
  static AudioChainError notAFourCharacterCode(std::string text) {
    return {AudioChainErrorCode::kNotAFourCharacterCode, std::move(text)};
  }
  static AudioChainError noSuchAudioUnit(AudioUnitDescription unit) {
    return {AudioChainErrorCode::kNoSuchAudioUnit, unit};
  }
  static AudioChainError audioUnitHasNoParameters(AudioUnitDescription unit) {
    return {AudioChainErrorCode::kAudioUnitHasNoParameters, unit};
  }
  // The address is kept together with its unit because the same control port number can exist on
  // different units.
  static AudioChainError noSuchParameter(uint64_t address, AudioUnitDescription unit) {
    return {AudioChainErrorCode::kNoSuchParameter, Parameter{address, unit}};
  }
  static AudioChainError renderFailed(int64_t status) {
    return {AudioChainErrorCode::kRenderFailed, status};
  }
  static AudioChainError renderedWrongFrameCount(int64_t got, int64_t want) {
    return {AudioChainErrorCode::kRenderedWrongFrameCount, Counts{got, want}};
  }
  static AudioChainError noConverter(SampleRate from, SampleRate to) {
    return {AudioChainErrorCode::kNoConverter, Rates{from, to}};
  }
  // Shares the string alternative with classificationFailed and notAFourCharacterCode, so only the
  // code tells the three apart.
  static AudioChainError conversionFailed(std::string text) {
    return {AudioChainErrorCode::kConversionFailed, std::move(text)};
  }
  static AudioChainError classificationFailed(std::string text) {
    return {AudioChainErrorCode::kClassificationFailed, std::move(text)};
  }
  // Labels compare as a vector, so the same labels in another order make an unequal error.
  static AudioChainError unknownSoundLabels(std::vector<std::string> labels) {
    return {AudioChainErrorCode::kUnknownSoundLabels, std::move(labels)};
  }
  static AudioChainError notAConfidence(double confidence) {
    return {AudioChainErrorCode::kNotAConfidence, confidence};
  }
  // With no payload given, the constructor's default applies and the variant holds std::monostate;
  // two such errors are equal whenever their codes are.
  static AudioChainError measureHasNoAudio() { return {AudioChainErrorCode::kMeasureHasNoAudio}; }
  static AudioChainError bufferIsNotPlanarFloat() {
    return {AudioChainErrorCode::kBufferIsNotPlanarFloat};
  }
  static AudioChainError bufferHasNoSampleRate() {
    return {AudioChainErrorCode::kBufferHasNoSampleRate};
  }
  static AudioChainError inputNodeRefusedTheFormat() {
    return {AudioChainErrorCode::kInputNodeRefusedTheFormat};
  }
  static AudioChainError noSoundLabels() { return {AudioChainErrorCode::kNoSoundLabels}; }

  AudioChainErrorCode code() const noexcept { return code_; }
  // The reference is valid only while this error lives; copy the payload to keep it beyond a catch
  // block.
  const Payload& payload() const noexcept { return payload_; }
  const char* what() const noexcept override;
  // The same error, its text followed by " (<where>)": which processor or file it came from
  // (the places of several calls joined by "; ", innermost first).
  AudioChainError in(const std::string& where) const;

  // A NaN payload, as from notADuration(NaN), makes an error unequal even to its own copy, because
  // the variant compares doubles with ==. Tests for NaN input need to check code() and the payload
  // separately.
  friend bool operator==(const AudioChainError& a, const AudioChainError& b) {
    return a.code_ == b.code_ && a.payload_ == b.payload_;
  }

 private:
  // Must stay non-explicit: the factories' `return {code, payload}` is copy-list-initialization,
  // which rejects an explicit constructor. The default `{}` selects the variant's first
  // alternative, so std::monostate has to remain first in Payload.
  AudioChainError(AudioChainErrorCode code, Payload payload = {});

  AudioChainErrorCode code_;
  Payload payload_;
  std::string detail_;   // the case and what is wrong
  std::string where_;    // the places given to in()
  // Held as a member because what() returns a bare pointer, which needs text that outlives the
  // call.
  std::string message_;  // detail_, then where_ in parentheses
};

// Prints the case and its payload, for test failures and logs.
std::ostream& operator<<(std::ostream& os, const AudioChainError& error);

}  // namespace audio_chain
