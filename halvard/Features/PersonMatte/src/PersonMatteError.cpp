/*
 * Builds the error values that the matte code throws, each pairing a case with the bare detail
 * text and a full sentence for people. The static factories funnel into one constructor, so
 * callers never put the sentence together themselves. Two of them take no detail and leave the
 * text empty.
 */
#include <halvard/person_matte/PersonMatteError.h>

namespace halvard::person_matte {

PersonMatteError::PersonMatteError(Case errorCase, std::string text, std::string description)
    : case_(errorCase), text_(std::move(text)), description_(std::move(description)) {}

PersonMatteError PersonMatteError::missingProgram(std::string text) {
  // The sentence is built before the return because the return moves text away; joining them
  // afterwards would read a moved-from string.
  std::string description = "No compiled matte program " + text;
  return {Case::missingProgram, std::move(text), std::move(description)};
}

PersonMatteError PersonMatteError::unreadableVideo(std::string text) {
  std::string description = "Cannot read the video: " + text;
  return {Case::unreadableVideo, std::move(text), std::move(description)};
}

// Lists at most the first ten indices, so a long gap keeps a short message: {3, 7} gives "[3, 7]",
// and twelve indices show ten.
PersonMatteError PersonMatteError::missingFrames(const std::vector<std::int64_t>& indices) {
  std::string list = "[";
  for (std::size_t i = 0; i < indices.size() && i < 10; ++i) {
    if (i) list += ", ";
    list += std::to_string(indices[i]);
  }
  list += "]";
  // list is copied into the text, not moved, because the description still reads it.
  return {Case::missingFrames, list, "The decoder never showed frames " + list};
}

PersonMatteError PersonMatteError::noMetal(std::string text) {
  std::string description = "Cannot prepare the network's input: " + text;
  return {Case::noMetal, std::move(text), std::move(description)};
}

PersonMatteError PersonMatteError::chunkWriteFailed(std::string text) {
  std::string description = "Cannot write a matte chunk: " + text;
  return {Case::chunkWriteFailed, std::move(text), std::move(description)};
}

PersonMatteError PersonMatteError::frameMismatch(std::string text) {
  std::string description = "The video's frames are not the ones the editor numbered: " + text;
  return {Case::frameMismatch, std::move(text), std::move(description)};
}

PersonMatteError PersonMatteError::missingOutput() {
  return {Case::missingOutput, "", "The matte network returned no matte"};
}

PersonMatteError PersonMatteError::unsupportedSystem() {
  return {Case::unsupportedSystem, "", "The Neural Engine matte needs macOS 15 or newer"};
}

}  // namespace halvard::person_matte
