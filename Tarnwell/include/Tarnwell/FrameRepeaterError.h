// FrameRepeaterError: why a frame repeater refused an item.
#pragma once

#include <exception>

namespace tarnwell {

class FrameRepeaterError : public std::exception {
 public:
  enum class Code {
    handlerNotSet = 1,  // append() before a handler was set
    stopped,            // append() after stop()
    appendFromHandler,  // append() from inside the handler, which would wait for itself
  };

  explicit FrameRepeaterError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override {
    switch (code_) {
      case Code::handlerNotSet:
        return "FrameRepeaterError.handlerNotSet";
      case Code::stopped:
        return "FrameRepeaterError.stopped";
      case Code::appendFromHandler:
        return "FrameRepeaterError.appendFromHandler";
    }
    return "FrameRepeaterError";
  }
  friend bool operator==(const FrameRepeaterError& a, const FrameRepeaterError& b) {
    return a.code_ == b.code_;
  }

 private:
  Code code_;
};

}  // namespace tarnwell
