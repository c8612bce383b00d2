// MouseEventEntry: one element of a mouse-move or mouse-click file, as the recorder wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct MouseEventEntry {
  static constexpr std::string_view kTypeName = "MouseEventEntry";

  std::string type;
  // On the recorder's process clock, in milliseconds.
  double processTimeMs = 0;
  double x = 0;
  double y = 0;
  std::optional<std::string> cursorId;
};

// "type", "processTimeMs", "x" and "y" are required; "cursorId" may be absent or null.
void decode(const platform::json::Decoder& decoder, MouseEventEntry& out);

}  // namespace halvard::recordings
