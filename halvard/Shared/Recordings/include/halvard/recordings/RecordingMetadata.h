// RecordingMetadata: the part of a recording folder's "metadata.json" that halvard reads.
//
// Decoded with the standard decoder and default options: keys not named are ignored, a missing
// or null required key, a wrong JSON type or a non-finite number written as a string ("NaN",
// "+infinity") fails the whole document, even inside a recorder that is otherwise ignored.
#pragma once

#include <string_view>
#include <vector>

#include <halvard/recordings/RecorderEntry.h>
#include <platform/json/Decoder.h>

namespace halvard::recordings {

struct RecordingMetadata {
  static constexpr std::string_view kTypeName = "RecordingMetadata";

  // In the document's order.
  std::vector<RecorderEntry> recorders;
};

// "recorders" is required.
void decode(const platform::json::Decoder& decoder, RecordingMetadata& out);

}  // namespace halvard::recordings
