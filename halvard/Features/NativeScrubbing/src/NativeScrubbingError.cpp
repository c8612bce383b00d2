/*
 * Builds the errors of native scrubbing, each pairing a case with a readable message.
 */
#include <halvard/native_scrubbing/NativeScrubbingError.h>

namespace halvard::native_scrubbing {

NativeScrubbingError NativeScrubbingError::noScrubber(const std::string& scrubberId) {
  return {Case::kNoScrubber, "No native scrubber " + scrubberId};
}

NativeScrubbingError NativeScrubbingError::decoderFailed(std::int32_t status) {
  // The status is printed as it stands: -5 reads "The decoder failed (-5)". Session creation
  // passes the platform error's code here.
  return {Case::kDecoderFailed, "The decoder failed (" + std::to_string(status) + ")"};
}

NativeScrubbingError NativeScrubbingError::noSampleCursor() {
  return {Case::kNoSampleCursor, "The video's track gives no sample cursor"};
}

NativeScrubbingError NativeScrubbingError::noFrames() {
  return {Case::kNoFrames, "The video has no frames"};
}

NativeScrubbingError NativeScrubbingError::sampleUnreadable() {
  return {Case::kSampleUnreadable, "A sample could not be read"};
}

NativeScrubbingError NativeScrubbingError::unsupportedSystem() {
  // Keep the number in step with the major version that systemRunsCameraMatte() compares against.
  return {Case::kUnsupportedSystem, "The camera matte needs macOS 15 or newer"};
}

}  // namespace halvard::native_scrubbing
