// CameraDelayMeasurement: the camera's measured delay against the microphone (absent when the
// recording does not show it clearly), with the figures that decided it.
#pragma once

#include <cstdint>
#include <optional>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include "halvard/camera_sync/LipSyncLag.h"

namespace halvard::camera_sync {

struct CameraDelayMeasurement {
  static constexpr double kMinCorrelation = 0.1;
  static constexpr double kMinProminence = 0.08;

  std::optional<double> delayMs;  // positive: the picture comes after the sound
  double correlation = 0;
  double prominence = 0;
  int64_t sampleCount = 0;

  // No estimate: no delay and zeros. Otherwise its figures, and its delay when the correlation
  // and the prominence are high enough (a NaN in either gives none).
  static CameraDelayMeasurement from(const std::optional<LipSyncLag::Estimate>& estimate);

  friend bool operator==(const CameraDelayMeasurement&, const CameraDelayMeasurement&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const CameraDelayMeasurement& measurement);
void decode(const platform::json::Decoder& decoder, CameraDelayMeasurement& measurement);

}  // namespace halvard::camera_sync
