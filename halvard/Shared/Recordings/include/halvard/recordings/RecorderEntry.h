// RecorderEntry: one recorder of "metadata.json": its id, its kind and its sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <halvard/recordings/RecorderSessionEntry.h>
#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct RecorderEntry {
  static constexpr std::string_view kTypeName = "RecorderEntry";

  std::string id;
  // Free text: "input", "display", "legacyDisplay", "window", and kinds the reader ignores.
  std::string type;
  // Absent or null: no list (distinct from an empty list).
  std::optional<std::vector<RecorderSessionEntry>> sessions;
};

// "id" and "type" are required, "sessions" is optional.
void decode(const platform::json::Decoder& decoder, RecorderEntry& out);

}  // namespace halvard::recordings
