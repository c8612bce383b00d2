// RecorderSessionEntry: one session of one recorder as "metadata.json" lists it.
//
// Only "processTimeStartMs" is required; every other key may be absent or null. File names are
// as written, relative to the recording folder (see FolderFile for how they become paths).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <halvard/recordings/BoundsEntry.h>
#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct RecorderSessionEntry {
  static constexpr std::string_view kTypeName = "RecorderSessionEntry";

  // Start on the recorder's process clock, in milliseconds.
  double processTimeStartMs = 0;
  // Absent while the recording is still going on.
  std::optional<double> durationMs;
  // The session's movie or HLS playlist.
  std::optional<std::string> outputFilename;
  std::optional<std::string> mouseMovesFilename;
  std::optional<std::string> mouseClicksFilename;
  // Decoded, not used.
  std::optional<std::string> keyStrokesFilename;
  // The recorded screen area in global display points (display recorders).
  std::optional<BoundsEntry> bounds;
  // Screen points per video pixel (display recorders).
  std::optional<double> recordingScale;
  // Decoded, not used.
  std::optional<BoundsEntry> initialWindowBounds;
  // The window's moves (window recorder); other recorders' changes files are not read.
  std::optional<std::string> changesFilename;
};

void decode(const platform::json::Decoder& decoder, RecorderSessionEntry& out);

}  // namespace halvard::recordings
