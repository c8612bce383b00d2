// PersonMatteError: the error type of the whole person matte, with the application's messages.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <native_bridge/JSConvertibleError.h>

namespace halvard::person_matte {

class PersonMatteError : public native_bridge::JSConvertibleError {
 public:
  enum class Case {
    missingProgram,
    unreadableVideo,
    missingFrames,
    noMetal,
    chunkWriteFailed,
    frameMismatch,
    missingOutput,
    unsupportedSystem,
  };

  static PersonMatteError missingProgram(std::string text);
  static PersonMatteError unreadableVideo(std::string text);
  static PersonMatteError missingFrames(const std::vector<std::int64_t>& indices);
  static PersonMatteError noMetal(std::string text);
  static PersonMatteError chunkWriteFailed(std::string text);
  static PersonMatteError frameMismatch(std::string text);
  static PersonMatteError missingOutput();
  static PersonMatteError unsupportedSystem();

  Case errorCase() const { return case_; }
  // The payload text (empty for the cases without one).
  const std::string& text() const { return text_; }
  // The description the application shows, such as "No compiled matte program backbone".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  std::string name() const override { return kName; }
  std::string message() const override { return description_; }

  // "PersonMatteError": the name the error crosses to the application with.
  static constexpr const char* kName = "PersonMatteError";

 private:
  PersonMatteError(Case errorCase, std::string text, std::string description);
  Case case_;
  std::string text_;
  std::string description_;
};

}  // namespace halvard::person_matte
