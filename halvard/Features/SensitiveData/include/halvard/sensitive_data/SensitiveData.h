// SensitiveData: the sensitiveData group, through which the application has halvard scan a
// screen recording for sensitive text and faces (scan) and load the text recognizer (prewarm).
#pragma once

#include <halvard/sensitive_data/ScanRecord.h>

#include <native_bridge/AbortSignal.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include <optional>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

struct SensitiveData {
  SensitiveData() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // One whole scan as blocking work; one scan per process at a time. An abort of the signal
  // (also one that arrives aborted) stops the scan between its frames and reads, and the call
  // throws CancellationError ("AbortError").
  static SensitiveDataScan scan(const std::string& videoPath,
                                const std::vector<std::string>& customPhrases,
                                const std::optional<std::string>& faceCascadePath,
                                bool isTextRedacted,
                                const std::optional<native_bridge::JSCallback<double>>& onProgress,
                                const std::optional<native_bridge::AbortSignal>& signal);
  static void prewarm();
};

// The phrases trimmed of white space at both ends, empty ones dropped, order and repeats kept.
std::vector<std::string> cleanedPhrases(const std::vector<std::string>& phrases);

}  // namespace halvard::sensitive_data
