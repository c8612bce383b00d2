// Feeds arbitrary bytes to the playlist parser: it must either return a playlist whose every
// name stays inside the folder or throw a MediaError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvard/media/HLSPlaylist.h"
#include "halvard/media/MediaError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto playlist = halvard::media::HLSPlaylist::parse("/recordings/r/playlist.m3u8", text);
    auto inside = [](const std::filesystem::path& p) {
      auto rel = p.lexically_relative("/recordings/r");
      return !rel.empty() && *rel.begin() != "..";
    };
    if (!inside(playlist.initializationSegmentURL)) std::abort();
    for (const auto& s : playlist.segments) {
      if (!inside(s.url)) std::abort();
    }
  } catch (const halvard::media::MediaError&) {
  }
  return 0;
}
