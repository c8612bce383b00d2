// The last step of a scan run: one detection record per tracked item (text starred on request,
// times in thousandths, covers in whole pixels) and the run's statistics, as key-value records
// with the keys of the scan result record.
#pragma once

#include <halvard/sensitive_data/Tracker.h>

#include <platform/json/Value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

// floor(v × 1000) / 1000.
double roundedDownToThousandth(double value);
// More than 2 characters: the first 2 and a star for each further one; else "**".
std::string redactedText(const std::string& text);

platform::json::Object keyframeRecord(double timeMs, const geometry::Rectangle& rect);
platform::json::Object detectionRecord(const TrackedItem& item, bool isTextRedacted);

// What the statistics are made of: the phase clock's seven readings (seconds) and the counters.
struct ScanFigures {
  double warmUpStart = 0;
  double warmUpEnd = 0;
  double decodeEnd = 0;
  double ocrTailEnd = 0;
  double trackingEnd = 0;
  double facesEnd = 0;
  double edgesEnd = 0;
  int64_t durationMs = 0;
  int64_t widthPx = 0;
  int64_t heightPx = 0;
  int64_t decodedFrames = 0;
  int64_t skippedFrames = 0;
  int64_t eventFrames = 0;
  int64_t sampledFrames = 0;
  int64_t changeSamples = 0;
  int64_t ocrJobs = 0;
  int64_t ocrFullFrameJobs = 0;
  int64_t ocrPixels = 0;
  double ocrBusySeconds = 0;
  double accurateSeconds = 0;
  int64_t accuratePixels = 0;
  int64_t faceFollowDecodedFrames = 0;
  int64_t faceFollowedFrames = 0;
  int64_t refinedEdges = 0;
  int64_t edgeDecodedFrames = 0;
  int64_t edgeOcrReads = 0;
  int64_t faceVisionCalls = 0;
  double faceVisionSeconds = 0;
  double facePicoSeconds = 0;
  int64_t faceSearchedRegions = 0;
  int64_t faceReusedRegions = 0;
};

struct ScanOutput {
  platform::json::Array detections;  // in item order
  platform::json::Object stats;      // 34 entries
};

// Detections in item order and the statistics. A real statistic that is not finite (the
// realtime factor of a run that took no measurable time) is reported as 0, since the answer
// could not be written at all otherwise.
ScanOutput detectionsAndStatistics(const std::vector<Item>& items, bool isTextRedacted,
                                   const ScanFigures& figures);

}  // namespace halvard::sensitive_data
