/*
 * Keeps a per-thread chain of scopes that hold the first failure reported while they are current;
 * with no current scope, the failure is thrown as an ArrayError.
 */
#include "platform/arrays/Capture.h"

namespace platform::arrays {
namespace {
thread_local CaptureScope* tCurrent = nullptr;
}  // namespace

CaptureScope::CaptureScope() : outer_(tCurrent) { tCurrent = this; }

CaptureScope::~CaptureScope() {
  if (tCurrent == this) tCurrent = outer_;
}

std::optional<std::string> CaptureScope::take() {
  std::optional<std::string> taken;
  taken.swap(message_);
  return taken;
}

CaptureScope* CaptureScope::current() { return tCurrent; }

CaptureScope::Binding::Binding(CaptureScope* scope) : previous_(tCurrent) { tCurrent = scope; }

CaptureScope::Binding::~Binding() { tCurrent = previous_; }

void reportFailure(const std::string& message) {
  CaptureScope* scope = tCurrent;
  if (!scope) throw ArrayError(message);
  // The first message stays until take empties it, so follow-on failures cannot replace it.
  if (!scope->message_) scope->message_ = message;
}

}  // namespace platform::arrays
