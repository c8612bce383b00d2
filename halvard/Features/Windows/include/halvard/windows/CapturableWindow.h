// CapturableWindow: a window the user can record, with its application and corner radius.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <halvard/geometry/Rect.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::windows {

struct CapturableWindow {
  static constexpr std::string_view kTypeName = "CapturableWindow";

  std::int64_t id = 0;
  std::string title;
  std::string bundleId;   // empty when the application has none
  geometry::Rect bounds;  // global display points, top-left origin
  std::string appPath;    // empty when unknown
  std::string appName;    // empty when unknown
  std::int64_t pid = 0;
  double borderRadius = 0;  // points

  friend bool operator==(const CapturableWindow&, const CapturableWindow&) = default;
  static native_bridge::JSType jsType();
};

// JSON: {"id", "title", "bundleId", "bounds", "appPath", "appName", "pid", "borderRadius"} in
// this order; every key required when decoding.
void encode(platform::json::Encoder& encoder, const CapturableWindow& window);
void decode(const platform::json::Decoder& decoder, CapturableWindow& window);

}  // namespace halvard::windows
