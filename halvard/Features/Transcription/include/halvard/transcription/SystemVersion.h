// SystemVersion: the operating-system version the recognizer's gate asks for. Linux has no
// such gate: the version answered is a simulated one that passes it, unless a test injects an
// older one.
#pragma once

namespace halvard::transcription {

struct SystemVersion {
  int major = 0;
  int minor = 0;

  // The version the recognizer needs.
  static constexpr SystemVersion recognizerMinimum() { return {26, 0}; }
  // The simulated version of this system (26.0), or the one set by setCurrentForTesting.
  static SystemVersion current();
  static void setCurrentForTesting(SystemVersion version);

  bool isAtLeast(SystemVersion other) const {
    return major > other.major || (major == other.major && minor >= other.minor);
  }
};

}  // namespace halvard::transcription
