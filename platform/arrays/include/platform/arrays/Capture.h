#pragma once
// CaptureScope: where a failing array operation leaves its message instead of ending the call.

#include <optional>
#include <stdexcept>
#include <string>

namespace platform::arrays {

// Thrown by an operation that fails while no capture scope is open on its thread.
class ArrayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A scope holds the first failure message raised on its thread while it is the innermost one;
// later ones are dropped. Scopes nest: a failure goes to the innermost scope only. Each scope
// has its own slot, so one call's failure is never reported by another's.
class CaptureScope {
 public:
  CaptureScope();
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

  // Takes the stored message and empties the slot.
  std::optional<std::string> take();
  bool holdsFailure() const { return message_.has_value(); }

  // The innermost scope of this thread, or null.
  static CaptureScope* current();

  // Makes `scope` the innermost one on the running thread for the binding's lifetime: work a
  // scope's task runs on another thread reports to the task's scope.
  class Binding {
   public:
    explicit Binding(CaptureScope* scope);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    CaptureScope* previous_;
  };

 private:
  friend void reportFailure(const std::string& message);
  std::optional<std::string> message_;
  CaptureScope* outer_;
};

// Stores the message in the innermost scope (first one wins), or throws ArrayError when none.
void reportFailure(const std::string& message);

}  // namespace platform::arrays
