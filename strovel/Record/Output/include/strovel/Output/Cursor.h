// Cursor: what the cursor recorder produced: its cursor file and image folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Cursor.h>

namespace strovel::metadata {

struct Cursor {
  static constexpr std::string_view kTypeName = "Cursor";

  // the recorder's id
  std::string id;
  configuration::Cursor configuration;
  // "cursors.json"
  std::string cursorsInfoFile;
  // "cursors"
  std::string cursorImagesFolder;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

void decode(const platform::json::Decoder& decoder, Cursor& out);
void encode(platform::json::Encoder& encoder, const Cursor& value);

}  // namespace strovel::metadata
