#include <audio_chain/AudioChainError.h>

#include <ostream>

namespace audio_chain {
namespace {

const char* caseName(AudioChainErrorCode code) {
  switch (code) {
    case AudioChainErrorCode::kWrongSampleRate:
      return "wrongSampleRate";
    case AudioChainErrorCode::kLengthsDiffer:
      return "lengthsDiffer";
    case AudioChainErrorCode::kNoFFT:
      return "noFFT";
    case AudioChainErrorCode::kStftFrameIsNotAPositiveMultipleOfFour:
      return "stftFrameIsNotAPositiveMultipleOfFour";
    case AudioChainErrorCode::kBandOutsideTheSpectrum:
      return "bandOutsideTheSpectrum";
    case AudioChainErrorCode::kWrongSampleCount:
      return "wrongSampleCount";
    case AudioChainErrorCode::kNotADuration:
      return "notADuration";
    case AudioChainErrorCode::kBandHoldsNoFrequency:
      return "bandHoldsNoFrequency";
    case AudioChainErrorCode::kNotAShare:
      return "notAShare";
    case AudioChainErrorCode::kWrongGainCount:
      return "wrongGainCount";
    case AudioChainErrorCode::kNotAMatchTarget:
      return "notAMatchTarget";
    case AudioChainErrorCode::kNotACorrection:
      return "notACorrection";
    case AudioChainErrorCode::kNotAMaxCut:
      return "notAMaxCut";
    case AudioChainErrorCode::kNotALevel:
      return "notALevel";
    case AudioChainErrorCode::kNotADifference:
      return "notADifference";
    case AudioChainErrorCode::kNotARatio:
      return "notARatio";
    case AudioChainErrorCode::kNotAQuietestLevel:
      return "notAQuietestLevel";
    case AudioChainErrorCode::kWrongBinCount:
      return "wrongBinCount";
    case AudioChainErrorCode::kWrongSpectrumCount:
      return "wrongSpectrumCount";
    case AudioChainErrorCode::kNoFormat:
      return "noFormat";
    case AudioChainErrorCode::kBlockDoesNotFitABuffer:
      return "blockDoesNotFitABuffer";
    case AudioChainErrorCode::kTooManyChannels:
      return "tooManyChannels";
    case AudioChainErrorCode::kNotAFourCharacterCode:
      return "notAFourCharacterCode";
    case AudioChainErrorCode::kNoSuchAudioUnit:
      return "noSuchAudioUnit";
    case AudioChainErrorCode::kAudioUnitHasNoParameters:
      return "audioUnitHasNoParameters";
    case AudioChainErrorCode::kNoSuchParameter:
      return "noSuchParameter";
    case AudioChainErrorCode::kRenderFailed:
      return "renderFailed";
    case AudioChainErrorCode::kRenderedWrongFrameCount:
      return "renderedWrongFrameCount";
    case AudioChainErrorCode::kNoConverter:
      return "noConverter";
    case AudioChainErrorCode::kConversionFailed:
      return "conversionFailed";
    case AudioChainErrorCode::kClassificationFailed:
      return "classificationFailed";
    case AudioChainErrorCode::kUnknownSoundLabels:
      return "unknownSoundLabels";
    case AudioChainErrorCode::kNotAConfidence:
      return "notAConfidence";
    case AudioChainErrorCode::kMeasureHasNoAudio:
      return "measureHasNoAudio";
    case AudioChainErrorCode::kBufferIsNotPlanarFloat:
      return "bufferIsNotPlanarFloat";
    case AudioChainErrorCode::kBufferHasNoSampleRate:
      return "bufferHasNoSampleRate";
    case AudioChainErrorCode::kInputNodeRefusedTheFormat:
      return "inputNodeRefusedTheFormat";
    case AudioChainErrorCode::kNoSoundLabels:
      return "noSoundLabels";
  }
  return "AudioChainError";
}

struct PayloadPrinter {
  std::ostream& os;
  void operator()(std::monostate) const {}
  void operator()(int64_t v) const { os << v; }
  void operator()(double v) const { os << v; }
  void operator()(float v) const { os << v; }
  void operator()(const std::string& v) const { os << '"' << v << '"'; }
  void operator()(const AudioChainError::Counts& c) const { os << c.got << ", " << c.want; }
  void operator()(const AudioChainError::Rates& r) const { os << r.got << ", " << r.want; }
  void operator()(const HertzRange& b) const {
    os << b.lower.value << " Hz ..< " << b.upper.value << " Hz";
  }
  void operator()(const ClosedRange<Decibel>& r) const {
    os << r.lower.value << " dB ... " << r.upper.value << " dB";
  }
  void operator()(Decibel d) const { os << d.value << " dB"; }
  void operator()(Level l) const { os << l.value << " dBFS"; }
  void operator()(SampleRate r) const { os << r; }
  void operator()(const std::vector<Decibel>& ds) const {
    for (size_t i = 0; i < ds.size(); ++i) os << (i ? ", " : "") << ds[i].value;
  }
  void operator()(const std::vector<std::string>& ss) const {
    for (size_t i = 0; i < ss.size(); ++i) os << (i ? ", " : "") << ss[i];
  }
  void operator()(const AudioUnitDescription& u) const {
    os << u.type << "/" << u.subtype << "/" << u.manufacturer;
  }
  void operator()(const AudioChainError::Parameter& p) const {
    os << p.address << " of ";
    (*this)(p.unit);
  }
};

}  // namespace

const char* AudioChainError::what() const noexcept { return caseName(code_); }

std::ostream& operator<<(std::ostream& os, const AudioChainError& error) {
  os << error.what() << "(";
  std::visit(PayloadPrinter{os}, error.payload());
  return os << ")";
}

}  // namespace audio_chain
