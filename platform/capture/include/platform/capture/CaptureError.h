// CaptureError: the screen capture layer's error, one code per way of failing.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::capture {

class CaptureError : public std::runtime_error {
 public:
  enum class Code {
    noConnection = 1,   // the X server cannot be reached
    missingExtension,   // RandR, Damage or Composite is not offered
    displayListFailed,  // the RandR resources cannot be read
    badConfiguration,   // a stream configuration that cannot be captured
    captureFailed,      // a frame could not be read from the server
    connectionLost,     // the server went away while capturing
    alreadyStopped,     // stop() of a stream that is not running
  };
  CaptureError(Code code, const std::string& detail);
  Code code() const { return code_; }
  // The code's name, e.g. "connectionLost".
  static const char* name(Code code);

 private:
  Code code_;
};

}  // namespace platform::capture
