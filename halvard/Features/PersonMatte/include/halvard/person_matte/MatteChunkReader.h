// MatteChunkReader: decodes a matte chunk file back into its mattes, luma mapped to full range.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvard::person_matte {

struct MatteChunkReader {
  MatteChunkReader() = delete;

  // Video-range luma y to a matte value: round((y - 16) * 255 / 219) clamped to 0..255.
  static const std::array<std::uint8_t, 256>& fullRange();

  // The mattes of the file in frame order, each width x height bytes: the first height rows and
  // width columns of every decoded picture's luma through fullRange(). How many there are is
  // not checked here. Throws PersonMatteError (unreadableVideo: "no track in <name>", a picture
  // smaller than width x height, a reader that does not start or ends with an error) or the
  // reader's PlatformError.
  static std::vector<std::vector<std::uint8_t>> read(const std::filesystem::path& file, int width,
                                                     int height);
};

}  // namespace halvard::person_matte
