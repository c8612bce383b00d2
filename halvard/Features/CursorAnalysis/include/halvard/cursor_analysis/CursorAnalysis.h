// CursorAnalysis: the cursorAnalysis group: when moving the recorded mouse made something under
// it change, read from the project's recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::cursor_analysis {

struct SessionHoverChanges {
  static constexpr std::string_view kTypeName = "SessionHoverChanges";
  std::int64_t sessionIndex = 0;
  std::vector<double> changeTimesMs;  // session milliseconds, ascending
  friend bool operator==(const SessionHoverChanges&, const SessionHoverChanges&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const SessionHoverChanges& changes);
void decode(const platform::json::Decoder& decoder, SessionHoverChanges& changes);

struct CursorAnalysis {
  CursorAnalysis() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Reads the recording on the calling task, then analyses the sessions one after the other on
  // a thread of their own, reporting progress from 0 to 1 over all of them.
  static std::vector<SessionHoverChanges> detectHoverChanges(
      const std::string& projectPath,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::cursor_analysis
