// The record a sensitive-data scan answers: its detections with their cover keyframes and the
// run's statistics, with their JSON form and their published type descriptions.
#pragma once

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvard::sensitive_data {

// All five fields are doubles, so the compiler accepts a swapped order in a positional
// initializer: {1200, 40, 60, 200, 24} means time 1200 ms, x 40, y 60, width 200, height 24.
struct SensitiveDataKeyframe {
  static constexpr std::string_view kTypeName = "SensitiveDataKeyframe";
  double timeMs = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // Compares doubles exactly, without tolerance; a NaN in one field makes a keyframe unequal even
  // to itself, and so too the detection and scan holding it.
  friend bool operator==(const SensitiveDataKeyframe&, const SensitiveDataKeyframe&) = default;
  static native_bridge::JSType jsType();
};

struct SensitiveDataDetection {
  static constexpr std::string_view kTypeName = "SensitiveDataDetection";
  int64_t id = 0;
  std::string kind;
  std::string text;
  double startMs = 0;
  double endMs = 0;
  bool isTyped = false;
  // Order counts in equality: the same keyframes in another order make a different detection.
  std::vector<SensitiveDataKeyframe> keyframes;
  friend bool operator==(const SensitiveDataDetection&, const SensitiveDataDetection&) = default;
  static native_bridge::JSType jsType();
};

struct SensitiveDataScanStats {
  static constexpr std::string_view kTypeName = "SensitiveDataScanStats";
  double videoDurationSeconds = 0;
  int64_t widthPx = 0;
  int64_t heightPx = 0;
  int64_t decodedFrames = 0;
  int64_t skippedFrames = 0;
  int64_t eventFrames = 0;
  int64_t sampledFrames = 0;
  int64_t changeSamples = 0;
  int64_t ocrReads = 0;
  int64_t ocrFullFrameReads = 0;
  double ocrMegapixels = 0;
  // Busy time is measured per read, and reads run on several workers at once, so this can exceed
  // the elapsed time.
  double ocrBusySeconds = 0;
  double ocrAccurateSeconds = 0;
  double ocrAccurateMegapixels = 0;
  double modelWarmUpSeconds = 0;
  double decodePhaseSeconds = 0;
  double ocrTailSeconds = 0;
  double trackingSeconds = 0;
  double faceFollowSeconds = 0;
  int64_t faceFollowDecodedFrames = 0;
  int64_t faceFollowedFrames = 0;
  double edgeSeconds = 0;
  int64_t refinedEdges = 0;
  int64_t edgeDecodedFrames = 0;
  int64_t edgeOcrReads = 0;
  int64_t faceVisionCalls = 0;
  double faceVisionSeconds = 0;
  double facePicoSeconds = 0;
  int64_t faceSearchedRegions = 0;
  int64_t faceReusedRegions = 0;
  double wallSeconds = 0;
  double realtimeFactor = 0;
  int64_t detections = 0;
  // Iterates in order of kind, whatever the order of insertion. Look a kind up with find:
  // operator[] on an absent kind inserts a zero entry, which changes equality.
  std::map<std::string, int64_t> detectionsByKind;
  // A new field joins this comparison by itself, but encode, decode and jsType have to be kept in
  // step by hand.
  friend bool operator==(const SensitiveDataScanStats&, const SensitiveDataScanStats&) = default;
  static native_bridge::JSType jsType();
};

struct SensitiveDataScan {
  static constexpr std::string_view kTypeName = "SensitiveDataScan";
  std::vector<SensitiveDataDetection> detections;
  SensitiveDataScanStats stats;
  // The statistics take part, timings included, so two runs with identical detections can still
  // compare unequal.
  friend bool operator==(const SensitiveDataScan&, const SensitiveDataScan&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const SensitiveDataKeyframe& keyframe);
// Fills the caller's object, whose type selects the overload. Argument-dependent lookup finds
// these functions because they share their records' namespace.
void decode(const platform::json::Decoder& decoder, SensitiveDataKeyframe& keyframe);
void encode(platform::json::Encoder& encoder, const SensitiveDataDetection& detection);
void decode(const platform::json::Decoder& decoder, SensitiveDataDetection& detection);
void encode(platform::json::Encoder& encoder, const SensitiveDataScanStats& stats);
void decode(const platform::json::Decoder& decoder, SensitiveDataScanStats& stats);
void encode(platform::json::Encoder& encoder, const SensitiveDataScan& scan);
void decode(const platform::json::Decoder& decoder, SensitiveDataScan& scan);

}  // namespace halvard::sensitive_data
