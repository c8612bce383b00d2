// TrackedMask and MaskContentChanges: a mask as the application sends it, and what the group
// found under the masks.
#pragma once

#include <string_view>
#include <vector>

#include <halvard/geometry/Rect.h>
#include <halvard/geometry/TimeSpan.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::mask_tracking {

// Times in the video's own time, bounds in its pixels.
struct TrackedMask {
  static constexpr std::string_view kTypeName = "TrackedMask";
  double startTimeMs = 0;
  double endTimeMs = 0;
  geometry::Rect bounds;
  static native_bridge::JSType jsType();
};

struct MaskContentChanges {
  static constexpr std::string_view kTypeName = "MaskContentChanges";
  bool matchesStartContent = true;  // exactly when contentChanges is empty
  std::vector<geometry::TimeSpan> contentChanges;
  friend bool operator==(const MaskContentChanges&, const MaskContentChanges&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const TrackedMask& mask);
void decode(const platform::json::Decoder& decoder, TrackedMask& mask);
void encode(platform::json::Encoder& encoder, const MaskContentChanges& changes);
void decode(const platform::json::Decoder& decoder, MaskContentChanges& changes);

}  // namespace halvard::mask_tracking
