// AccessibilityTrust: whether this process may read the desktop's keystrokes.
//
// X11 has no such grant: every client of the display may record its input, so the answer is
// "trusted" unless a test has set another answer.
#pragma once

#include <optional>

namespace platform::input {

bool isProcessTrusted();
// Replaces the answer (std::nullopt restores the X11 one). For tests.
void setProcessTrustedForTesting(std::optional<bool> trusted);

}  // namespace platform::input
