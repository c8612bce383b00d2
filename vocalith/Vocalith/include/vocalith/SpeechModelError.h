#pragma once
// SpeechModelError: the one error of the speech networks, with the bridge's plain rendering.

#include <cstdint>
#include <exception>
#include <string>

namespace vocalith {

class SpeechModelError : public std::exception {
 public:
  // The cases in declaration order.
  enum class Case {
    mlx,
    notAFile,
    filesNotFound,
    otherWeights,
    missingWeight,
    unexpectedShape,
    notAFrequency,
    notWindows,
    noGPU,
    maskNotFinite,
    restoredNotFinite,
  };

  static SpeechModelError mlx(std::string message);
  static SpeechModelError notAFile(std::string location);
  static SpeechModelError filesNotFound(std::string nextTo);
  static SpeechModelError otherWeights(std::string location, uint64_t layout);
  static SpeechModelError missingWeight(std::string name);
  static SpeechModelError unexpectedShape(std::string what);
  static SpeechModelError notAFrequency(float frequency);
  static SpeechModelError notWindows(int64_t count, int64_t samples);
  static SpeechModelError noGPU();
  static SpeechModelError maskNotFinite();
  static SpeechModelError restoredNotFinite();

  Case kind() const { return case_; }
  // The plain rendering the bridge sends as the message, e.g. notWindows(count: 7, samples:
  // 576000).
  const std::string& rendered() const { return rendered_; }
  const char* what() const noexcept override { return rendered_.c_str(); }
  static constexpr const char* kName = "SpeechModelError";

  // Same case with equal payloads (the rendering carries every payload).
  bool operator==(const SpeechModelError& other) const {
    return case_ == other.case_ && rendered_ == other.rendered_;
  }

 private:
  SpeechModelError(Case c, std::string rendered) : case_(c), rendered_(std::move(rendered)) {}
  Case case_;
  std::string rendered_;
};

// The array library's own failure as the caller sees it: name "MLXError", message "MLX Error: …".
class MLXError : public std::exception {
 public:
  explicit MLXError(const std::string& text) : message_("MLX Error: " + text) {}
  const char* what() const noexcept override { return message_.c_str(); }
  static constexpr const char* kName = "MLXError";

 private:
  std::string message_;
};

// A text in double quotes with backslash escapes, as the plain rendering writes texts.
std::string quotedText(const std::string& text);
// A path as its file URL text ("file:///a/b").
std::string fileUrl(const std::string& path);

}  // namespace vocalith
