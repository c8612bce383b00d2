// WindowRecordingChange: one item of a window session's changes file: where the window and its
// content lie from this change on.
#pragma once

#include <optional>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/Bounds.h>

namespace strovel::metadata {

struct WindowRecordingChange {
  static constexpr std::string_view kTypeName = "WindowRecordingChange";

  Bounds windowBounds;        // global display points
  Bounds contentRect;         // video pixels of the captured frame
  double recordingScale = 0;  // points per video pixel
  double unixStartMs = 0;
  double processTimeStartMs = 0;

  // True when there is no previous change, or when any number of the two rectangles or the
  // scale differs from it (NaN on either side counts as a difference); time stamps are not
  // compared.
  bool isDifferent(const std::optional<WindowRecordingChange>& previous) const;

  friend bool operator==(const WindowRecordingChange&, const WindowRecordingChange&) = default;
};

void decode(const platform::json::Decoder& decoder, WindowRecordingChange& out);
void encode(platform::json::Encoder& encoder, const WindowRecordingChange& value);

}  // namespace strovel::metadata
