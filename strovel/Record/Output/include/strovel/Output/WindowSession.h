// WindowSession: one session of the window recorder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/Bounds.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct WindowSession {
  static constexpr std::string_view kTypeName = "WindowSession";

  // the session's main file, a bare name inside the recording folder
  std::string outputFilename;
  // the side file of changes, when the session keeps one
  std::optional<std::string> changesFilename;
  // hertz, of the display that showed the window at the start
  double initialDisplayRefreshRate = 0;
  // the window's frame at the start, in global display points
  Bounds initialWindowBounds;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  friend bool operator==(const WindowSession&, const WindowSession&) = default;
};

void decode(const platform::json::Decoder& decoder, WindowSession& out);
void encode(platform::json::Encoder& encoder, const WindowSession& value);

}  // namespace strovel::metadata
