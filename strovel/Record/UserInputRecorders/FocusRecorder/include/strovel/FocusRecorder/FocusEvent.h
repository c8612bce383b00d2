// FocusEvent: one record of a focus file: where the keyboard focus was at one moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Tarnwell/FocusSnapshot.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/Bounds.h>

namespace strovel {

// `pid` and `box` are present together, exactly when something has focus; without focus only
// the two time stamps and an empty breadcrumb remain.
struct FocusEvent {
  static constexpr std::string_view kTypeName = "FocusEvent";

  double unixTimeMs = 0;
  double processTimeMs = 0;
  std::optional<std::int32_t> pid;
  std::optional<std::string> bundleID;
  std::optional<std::string> role;
  std::optional<std::string> title;
  // The element's rectangle, or its scroll area's when the element reaches outside it.
  std::optional<Bounds> box;
  std::optional<Bounds> caret;
  std::vector<std::string> breadcrumb;

  // `timestamp` in uptime seconds; `timeIntervalSinceRecordingEpoch` in seconds since the
  // process started. The snapshot's container, marked text and caret source are not recorded.
  FocusEvent(const std::optional<tarnwell::focus::FocusSnapshot>& snapshot, double timestamp,
             double timeIntervalSinceRecordingEpoch);
  FocusEvent() = default;

  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

void encode(platform::json::Encoder& encoder, const FocusEvent& value);
// Requires "unixTimeMs", "processTimeMs" and "breadcrumb"; the others may be missing or null.
void decode(const platform::json::Decoder& decoder, FocusEvent& out);

}  // namespace strovel
