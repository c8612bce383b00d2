// AudioGapFillerError: why the audio gap filler could not place a buffer in its stream.
#pragma once

#include <exception>

namespace tarnwell {

class AudioGapFillerError : public std::exception {
 public:
  enum class Code {
    // The buffer starts before the end of the stream so far and cannot be trimmed (it holds
    // no decoded samples).
    negativeGap = 1,
  };

  explicit AudioGapFillerError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override { return "AudioGapFillerError.negativeGap"; }
  friend bool operator==(const AudioGapFillerError& a, const AudioGapFillerError& b) {
    return a.code_ == b.code_;
  }

 private:
  Code code_;
};

}  // namespace tarnwell
