/*
 * Keeps one answer for the whole process behind a mutex; while none is set, access counts as
 * granted.
 */
#include <platform/capture/ScreenCaptureAccess.h>

#include <mutex>

namespace platform::capture {
namespace {
std::mutex gMutex;
std::optional<bool> gAnswer;  // guarded by gMutex
}  // namespace

bool screenCaptureAccessGranted() {
  std::lock_guard lock(gMutex);
  return gAnswer.value_or(true);
}

// Passing nullopt withdraws the answer.
void setScreenCaptureAccessAnswer(std::optional<bool> granted) {
  std::lock_guard lock(gMutex);
  gAnswer = granted;
}

}  // namespace platform::capture
