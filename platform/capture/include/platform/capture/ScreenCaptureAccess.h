// ScreenCaptureAccess: whether this process may capture the screen. X11 has no such
// permission, so access is granted unless a test injects another answer.
#pragma once

#include <optional>

namespace platform::capture {

bool screenCaptureAccessGranted();
// Replaces the answer (std::nullopt restores the real one). For tests.
void setScreenCaptureAccessAnswer(std::optional<bool> granted);

}  // namespace platform::capture
