// AudioRenderError: the errors of the audio render and of chain building, with the message the
// application shows for each.
#pragma once

#include <cstdint>
#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace audio_render {

enum class AudioRenderErrorCode {
  kOutputIsTheInput = 0,
  kNotAPartFile,
  kNoAudio,
  kNoSpeech,
  kNotASampleRate,
  kNotAParameterAddress,
  kNeedsVocalith,
  kNoContent,
  kNotDeleted,
  kOutputExists,
  kOutputCutShort,
  kNotARange,
  kOutputNotInCache,
  kPartFileInUse,
  kNotATime,
  kSettingTooLarge,
  kNotFinite,
};

// Name "AudioRenderError" for every case; the message starts with the case's payload (a path, a
// rate, a processor's name, bounds or seconds) and ends with the case's own words.
class AudioRenderError : public native_bridge::JSConvertibleError {
 public:
  static AudioRenderError outputIsTheInput(std::string path);
  static AudioRenderError notAPartFile(std::string path);
  static AudioRenderError noAudio(std::string path);
  static AudioRenderError noSpeech(std::string path);
  static AudioRenderError notASampleRate(int64_t rate);
  static AudioRenderError notAParameterAddress(std::string text);
  static AudioRenderError needsVocalith(std::string processor);
  static AudioRenderError noContent(std::string path);
  static AudioRenderError notDeleted(std::string path, int32_t error);
  static AudioRenderError outputExists(std::string path);
  static AudioRenderError outputCutShort(std::string path);
  static AudioRenderError notARange(double lower, double upper);
  static AudioRenderError outputNotInCache(std::string path);
  static AudioRenderError partFileInUse(std::string path);
  static AudioRenderError notATime(double seconds);
  // A duration or size of a processor beyond what its buffers can hold: the processor's type,
  // the field, its value and the largest value taken, as texts.
  static AudioRenderError settingTooLarge(std::string processor, std::string field,
                                          std::string value, std::string largest);
  // A sample that is not a finite number, `seconds` into the output: one the chain made from
  // the take at `path`, or one a part file at `path` holds (which the render then empties).
  static AudioRenderError notFiniteFromChain(std::string path, double seconds);
  static AudioRenderError notFiniteInPartFile(std::string path, double seconds);
  // A sample that is not a finite number `seconds` into the take at `path` itself, found by the
  // measurement pass before anything is rendered.
  static AudioRenderError notFiniteInTake(std::string path, double seconds);

  AudioRenderErrorCode code() const noexcept { return code_; }
  std::string name() const override { return "AudioRenderError"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  AudioRenderError(AudioRenderErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  AudioRenderErrorCode code_;
  std::string message_;
};

// The shortest decimal text that reads back as `value`, in plain digits from 1e-4 to 1e16 and
// with an exponent beyond; a whole number keeps one zero after the point ("30.0").
std::string decimalText(double value);

}  // namespace audio_render
