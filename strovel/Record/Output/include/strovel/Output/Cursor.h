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

  // The names the cursor recorder gives its files.
  static constexpr std::string_view kCursorsInfoFile = "cursors.json";
  static constexpr std::string_view kCursorImagesFolder = "cursors";
  // The entry of a cursor recorder with those names.
  static Cursor make(std::string id, configuration::Cursor configuration) {
    return Cursor{std::move(id), std::move(configuration), std::string(kCursorsInfoFile),
                  std::string(kCursorImagesFolder)};
  }

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

void decode(const platform::json::Decoder& decoder, Cursor& out);
void encode(platform::json::Encoder& encoder, const Cursor& value);

}  // namespace strovel::metadata
