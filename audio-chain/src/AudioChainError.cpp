/*
 * Turns an error code and its typed payload into text in two forms: a readable sentence for
 * what(), and a compact form that the stream operator writes. The sentence is built once, in the
 * constructor, and kept apart from the context that in() adds, so the context can grow without the
 * sentence being made again. Both forms start with the same case name and then visit the payload:
 * its type picks the overload, and in the sentence form the code then picks the wording. A new
 * payload type therefore needs an overload in both visitors, and a new code needs a name and,
 * where the default wording for its payload type does not suit, a case of its own.
 */
#include <audio_chain/AudioChainError.h>

#include <ostream>
#include <sstream>

#include <audio_chain/Measure.h>

namespace audio_chain {
namespace {

// The names are the enumerators without their leading k and with a small first letter, as the
// headers spell them. The switch has no default, so a compiler with switch warnings on can point
// out an enumerator that has no name yet.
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
  // Reached only by a value that matches no case above, so the caller gets a printable name and
  // never a null pointer.
  return "AudioChainError";
}

// A four-character code of an Audio Unit description as its text ("aufx").
std::string fourCharacters(uint32_t code) {
  std::string text;
  // The highest byte comes first: 0x61756678 gives 61, 75, 66, 78, which reads "aufx". The shift
  // must be signed, because the loop ends when it goes from 0 to -8.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((code >> shift) & 0xFF);
    // Bytes outside printable ASCII become a question mark, so the text is four characters long
    // for any code. A byte of 0x80 or more fails one of the two tests whether char is signed or
    // not: it is either negative or above 0x7E.
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

std::string unitText(const AudioUnitDescription& u) {
  return fourCharacters(u.type) + "/" + fourCharacters(u.subtype) + "/" +
         fourCharacters(u.manufacturer);
}

// What went wrong, with the values, in words for the application's message.
struct DetailWriter {
  // Needed beside the payload because several codes share a payload type: an int64_t may be a
  // frame size, a channel count or a render status.
  AudioChainErrorCode code;
  std::ostream& os;

  // For codes that carry no value. One without a sentence here adds nothing, and the message then
  // ends after the name and its colon.
  void operator()(std::monostate) const {
    switch (code) {
      case AudioChainErrorCode::kMeasureHasNoAudio:
        os << "the take was measured without a single frame of audio";
        break;
      case AudioChainErrorCode::kBufferIsNotPlanarFloat:
        os << "an audio buffer is not planar 32-bit float";
        break;
      case AudioChainErrorCode::kBufferHasNoSampleRate:
        os << "an audio buffer has no sample rate from 1 to 4294967295 Hz";
        break;
      case AudioChainErrorCode::kInputNodeRefusedTheFormat:
        os << "the Audio Unit engine refused the audio format";
        break;
      case AudioChainErrorCode::kNoSoundLabels:
        os << "the sound classifier was given no label to listen for";
        break;
      default:
        break;
    }
  }
  void operator()(int64_t v) const {
    switch (code) {
      case AudioChainErrorCode::kNoFFT:
        // For example, 1000 is 125 times 8 and 125 is not among the allowed factors, while 960 is
        // 15 times 64 and passes.
        os << "a frame of " << v
           << " samples has no Fourier transform: a frame is 1, 3, 5 or 15 times a power of two "
              "of at least 8, and a dynamic equalizer's at most 1048576 samples";
        break;
      case AudioChainErrorCode::kStftFrameIsNotAPositiveMultipleOfFour:
        os << "a frame of " << v << " samples: a frame is a positive multiple of 4";
        break;
      case AudioChainErrorCode::kBlockDoesNotFitABuffer:
        os << "a block of " << v << " frames does not fit an audio buffer";
        break;
      case AudioChainErrorCode::kTooManyChannels:
        os << "audio of " << v << " channels: at most 2 are taken";
        break;
      case AudioChainErrorCode::kRenderFailed:
        os << "the Audio Unit failed to render (status " << v << ")";
        break;
      default:
        os << v;
    }
  }
  void operator()(double v) const {
    switch (code) {
      case AudioChainErrorCode::kNotADuration:
        // The payload is in seconds and the message in milliseconds: -0.25 reads "-250 ms".
        os << v * 1000 << " ms is not a duration: a time is a finite number of 0 ms or more";
        break;
      case AudioChainErrorCode::kNotAShare:
        os << v << " is not a share from 0 to 1";
        break;
      case AudioChainErrorCode::kNotAConfidence:
        os << v << " is not a confidence from 0 to 1";
        break;
      default:
        os << v;
    }
  }
  // The code is not looked at here, so a second code with a float payload would get the ratio
  // sentence too, until a switch tells them apart.
  void operator()(float v) const { os << v << " is not a ratio: a ratio is 1 or more"; }
  void operator()(const std::string& v) const {
    switch (code) {
      case AudioChainErrorCode::kNotAFourCharacterCode:
        os << '"' << v << "\" is not a four-character code";
        break;
      case AudioChainErrorCode::kConversionFailed:
        os << "the sample-rate conversion failed: " << v;
        break;
      case AudioChainErrorCode::kClassificationFailed:
        os << "the sound classifier failed: " << v;
        break;
      default:
        os << v;
    }
  }
  void operator()(const AudioChainError::Counts& c) const {
    switch (code) {
      case AudioChainErrorCode::kLengthsDiffer:
        os << "the two channels differ in length: " << c.got << " and " << c.want << " frames";
        break;
      case AudioChainErrorCode::kWrongGainCount:
        os << c.got << " gains for " << c.want << " bands";
        break;
      case AudioChainErrorCode::kWrongBinCount:
        os << c.got << " frequency bins where " << c.want << " are needed";
        break;
      case AudioChainErrorCode::kWrongSpectrumCount:
        os << c.got << " spectra where " << c.want << " are needed";
        break;
      case AudioChainErrorCode::kRenderedWrongFrameCount:
        os << "the Audio Unit rendered " << c.got << " frames where " << c.want
           << " were asked for";
        break;
      // Wrong sample counts have no case of their own and are worded here, so a new code with this
      // payload must get a case unless it counts samples too.
      default:
        os << c.got << " samples where " << c.want << " are needed";
    }
  }
  // For a missing converter, got is the source rate and want the target. From 48000 Hz to 500 Hz,
  // for example, is a factor of 96 and so beyond the limit of 64.
  void operator()(const AudioChainError::Rates& r) const {
    if (code == AudioChainErrorCode::kNoConverter) {
      os << "no converter from " << r.got << " to " << r.want
         << ": a resample changes the rate by a factor of 64 at most";
    } else {
      os << "audio at " << r.got << " reached a processor that takes " << r.want
         << " only: a resample to " << r.want << " must come before it";
    }
  }
  void operator()(const HertzRange& b) const {
    os << "the band " << b.lower.value << " Hz to " << b.upper.value << " Hz";
    if (code == AudioChainErrorCode::kBandHoldsNoFrequency) {
      os << " holds no frequency of the analysis: it is too narrow";
    } else {
      os << " reaches outside the spectrum, 0 Hz to half the sample rate";
    }
  }
  void operator()(const ClosedRange<Decibel>& r) const {
    os << r.lower.value << " dB to " << r.upper.value << " dB is not a correction range";
  }
  void operator()(Decibel d) const {
    if (code == AudioChainErrorCode::kNotAMaxCut) {
      os << d.value << " dB is not a largest cut: a cut is 0 dB or more";
    } else {
      os << d.value << " dB is not a level difference: it must be a finite number";
    }
  }
  void operator()(Level l) const {
    if (code == AudioChainErrorCode::kNotAQuietestLevel) {
      os << l.value << " dBFS is not a quietest level: it must lie from -200 dBFS below 0 dBFS";
    } else {
      os << l.value << " dBFS is not a level: it must be a finite number";
    }
  }
  void operator()(SampleRate r) const { os << "no audio format at " << r; }
  // Gives the number of levels but not their values; the compact form lists the values. The
  // expected number comes from Measure, so the message follows if the band count changes.
  void operator()(const std::vector<Decibel>& ds) const {
    os << "a target of " << ds.size() << " levels is no match target: it takes " << Measure::kBands
       << " finite levels, one per third-octave band";
  }
  void operator()(const std::vector<std::string>& ss) const {
    os << "the sound classifier knows no label ";
    // The first label gets only an opening quote and later ones a comma before it, so the labels a
    // and b read "a", "b".
    for (size_t i = 0; i < ss.size(); ++i) os << (i ? ", \"" : "\"") << ss[i] << '"';
  }
  void operator()(const AudioUnitDescription& u) const {
    if (code == AudioChainErrorCode::kAudioUnitHasNoParameters) {
      os << "the Audio Unit " << unitText(u) << " has no parameters to set";
    } else {
      os << "no Audio Unit " << unitText(u) << " is installed";
    }
  }
  void operator()(const AudioChainError::Parameter& p) const {
    os << "the Audio Unit " << unitText(p.unit) << " has no parameter at address " << p.address;
  }
};

// Writes the bare values for the compact form. It does not know the code, so a payload type looks
// the same under each code that uses it.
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
  // The three fields are written as they are, not through fourCharacters as in the sentence form.
  void operator()(const AudioUnitDescription& u) const {
    os << u.type << "/" << u.subtype << "/" << u.manufacturer;
  }
  void operator()(const AudioChainError::Parameter& p) const {
    os << p.address << " of ";
    (*this)(p.unit);
  }
};

}  // namespace

// Both members are set before the body runs, which the visitor relies on. The text goes through a
// stream of its own, so number formatting set on other streams does not reach it. Until in() is
// called, message and detail are the same.
AudioChainError::AudioChainError(AudioChainErrorCode code, Payload payload)
    : code_(code), payload_(std::move(payload)) {
  std::ostringstream text;
  text << caseName(code_) << ": ";
  std::visit(DetailWriter{code_, text}, payload_);
  detail_ = text.str();
  message_ = detail_;
}

// Returns a copy with the place added and leaves this error as it was; code and payload stay the
// same, so a handler can still tell the case. Places are kept in the order of the calls:
// in("a").in("b") ends the message with "(a; b)".
AudioChainError AudioChainError::in(const std::string& where) const {
  AudioChainError out = *this;
  out.where_ += (out.where_.empty() ? "" : "; ") + where;
  // Built from the detail and not from the previous message, which would otherwise gain another
  // pair of parentheses with each call.
  out.message_ = out.detail_ + " (" + out.where_ + ")";
  return out;
}

// The pointer leads into this object's own string, so it is valid only while this error lives and
// is not assigned to. Nothing is formatted here, which lets the function be noexcept.
const char* AudioChainError::what() const noexcept { return message_.c_str(); }

// Leaves out the sentence and the places added by in(). A count of 1000 where 1920 are needed
// gives "wrongSampleCount(1000, 1920)", and a code without a value gives empty parentheses.
// Numbers follow the formatting set on the caller's stream.
std::ostream& operator<<(std::ostream& os, const AudioChainError& error) {
  os << caseName(error.code()) << "(";
  std::visit(PayloadPrinter{os}, error.payload());
  return os << ")";
}

}  // namespace audio_chain
