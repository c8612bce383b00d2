/*
 * Builds the errors of a render, pairing a code that callers can test with a sentence for people
 * that names the path, processor or value at fault. The functions only return the error; throwing
 * it, and doing whatever the sentence says was done, is up to the caller. Numbers that are not
 * whole by type go through one formatter, so that they read the same in all messages.
 */
#include "audio_render/AudioRenderError.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace audio_render {

using Code = AudioRenderErrorCode;

// Gives the shortest digits that read back as the same double, and makes sure the text looks like
// a decimal number: 60000 becomes "60000.0" and 0.25 stays "0.25".
std::string decimalText(double value) {
  char text[64];
  // Plain digits where they stay short ("1000000000.0", not "1e+09"); exponents beyond.
  const double size = std::fabs(value);
  // Compares the magnitude, so negative values are treated alike. Zero, infinity and NaN fall
  // outside and take the general form, which writes them as "0", "inf" and "nan". The limits also
  // keep the fixed form well within the 64 characters of the buffer.
  const bool plain = size >= 1e-4 && size < 1e16;
  auto [end, ec] = plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                         : std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the string is built from the pointer to the end and
  // not from `text` alone.
  std::string out(text, ec == std::errc() ? end : text);
  // Whole numbers get ".0" so they still read as decimals. The letters rule out texts that must
  // stay as they are: "e" marks an exponent as in "1e+20", and "n" and "i" catch "nan" and "inf".
  if (out.find_first_of(".eni") == std::string::npos) out += ".0";
  return out;
}

AudioRenderError AudioRenderError::outputIsTheInput(std::string path) {
  return {Code::kOutputIsTheInput, path + ": the output is the input"};
}
AudioRenderError AudioRenderError::notAPartFile(std::string path) {
  return {Code::kNotAPartFile, path + " is not a part file"};
}
AudioRenderError AudioRenderError::noAudio(std::string path) {
  return {Code::kNoAudio, path + " holds no audio"};
}
AudioRenderError AudioRenderError::noSpeech(std::string path) {
  return {Code::kNoSpeech, path + " has no speech level: nothing was measured"};
}
// Takes the rate as a signed 64-bit number so that the message shows what was asked for, even -1
// or a value too large for a sample rate.
AudioRenderError AudioRenderError::notASampleRate(int64_t rate) {
  return {Code::kNotASampleRate, std::to_string(rate) + " Hz is not a sample rate"};
}
AudioRenderError AudioRenderError::notAParameterAddress(std::string text) {
  return {Code::kNotAParameterAddress, text + " is not a parameter address"};
}
AudioRenderError AudioRenderError::needsVocalith(std::string processor) {
  return {Code::kNeedsVocalith,
          processor + " runs a speech model, and only the vocalith service has them"};
}
AudioRenderError AudioRenderError::noContent(std::string path) {
  return {Code::kNoContent, path + " has nothing to restore: no frequency rises above noise floor"};
}
// `error` is an errno value. It has to be saved right after the failed call, as later calls may
// overwrite errno.
AudioRenderError AudioRenderError::notDeleted(std::string path, int32_t error) {
  return {Code::kNotDeleted, path + " could not be deleted: " + std::strerror(error)};
}
AudioRenderError AudioRenderError::outputExists(std::string path) {
  return {Code::kOutputExists, path + " already exists"};
}
AudioRenderError AudioRenderError::outputCutShort(std::string path) {
  return {Code::kOutputCutShort,
          path +
              " holds fewer frames than its part file: the disk is full, or the part file "
              "changed"};
}
// With 6 and -6 this reads "6.0 to -6.0 is not a range".
AudioRenderError AudioRenderError::notARange(double lower, double upper) {
  return {Code::kNotARange, decimalText(lower) + " to " + decimalText(upper) + " is not a range"};
}
AudioRenderError AudioRenderError::outputNotInCache(std::string path) {
  return {Code::kOutputNotInCache, path + " is not under a cache folder"};
}
AudioRenderError AudioRenderError::partFileInUse(std::string path) {
  return {Code::kPartFileInUse, path + " is being written by another render"};
}
AudioRenderError AudioRenderError::notATime(double seconds) {
  return {Code::kNotATime, decimalText(seconds) + " is not a time in a take"};
}

// The value and the limit come as finished text, so the caller chooses their format: "leveler
// windowMs 90000.0 is more than 60000.0, the most it can hold".
AudioRenderError AudioRenderError::settingTooLarge(std::string processor, std::string field,
                                                   std::string value, std::string largest) {
  return {Code::kSettingTooLarge, processor + " " + field + " " + value + " is more than " +
                                      largest + ", the most it can hold"};
}
// Shares the code kNotFinite with the two functions below; only the message tells whether the
// chain, the part file or the take held the bad sample.
AudioRenderError AudioRenderError::notFiniteFromChain(std::string path, double seconds) {
  return {Code::kNotFinite, path + " comes out of the chain with a sample that is not a finite " +
                                "number at " + decimalText(seconds) +
                                " s: a processor's setting drives it beyond any level"};
}
// The message tells the user that the part file was emptied, so the caller has to have emptied it;
// nothing here touches the file.
AudioRenderError AudioRenderError::notFiniteInPartFile(std::string path, double seconds) {
  return {Code::kNotFinite,
          path + " holds a sample that is not a finite number at " + decimalText(seconds) +
              " s: it was emptied, and the next render starts from the beginning"};
}

AudioRenderError AudioRenderError::notFiniteInTake(std::string path, double seconds) {
  return {Code::kNotFinite, path + " holds a sample that is not a finite number at " +
                                decimalText(seconds) + " s: the take cannot be measured"};
}

}  // namespace audio_render
