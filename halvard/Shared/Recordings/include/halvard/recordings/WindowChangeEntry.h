// WindowChangeEntry: one element of a window recording's changes file (a JSON array of them).
#pragma once

#include <string_view>

#include <halvard/recordings/BoundsEntry.h>
#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct WindowChangeEntry {
  static constexpr std::string_view kTypeName = "WindowChangeEntry";

  // The window's frame in global display points from this change on.
  BoundsEntry windowBounds;
  // Where the window's content lies in the video, in video pixels.
  BoundsEntry contentRect;
  // Points per video pixel from this change on.
  double recordingScale = 0;
  // When the change took effect, on the recorder's process clock, in milliseconds.
  double processTimeStartMs = 0;
};

// Every key is required.
void decode(const platform::json::Decoder& decoder, WindowChangeEntry& out);

}  // namespace halvard::recordings
