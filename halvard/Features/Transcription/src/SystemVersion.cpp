/*
 * Keeps the version in process-wide atomics that start at 26.0; a value set by a test stays until
 * the next set.
 */
#include "halvard/transcription/SystemVersion.h"

#include <atomic>

namespace halvard::transcription {

namespace {
std::atomic<int> currentMajor{26};
std::atomic<int> currentMinor{0};
}  // namespace

SystemVersion SystemVersion::current() { return {currentMajor.load(), currentMinor.load()}; }

void SystemVersion::setCurrentForTesting(SystemVersion version) {
  currentMajor = version.major;
  currentMinor = version.minor;
}

}  // namespace halvard::transcription
