#include "audio_render/AudioRenderError.h"

#include <charconv>
#include <cstring>

namespace audio_render {

using Code = AudioRenderErrorCode;

std::string decimalText(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  std::string out(text, ec == std::errc() ? end : text);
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

}  // namespace audio_render
