#include "halvard/media/InputFiles.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

#include <platform/media/ExportFile.h>

#include "halvard/media/HLSPlaylist.h"

namespace halvard::media {

namespace {

bool isPlaylist(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".m3u8";
}

}  // namespace

std::vector<std::string> filesReadFor(const std::vector<std::string>& mediaPaths) {
  std::vector<std::string> files;
  for (const std::string& path : mediaPaths) {
    files.push_back(path);
    if (!isPlaylist(path)) continue;
    try {
      const HLSPlaylist playlist = HLSPlaylist::read(path);
      files.push_back(playlist.initializationSegmentURL.string());
      for (const HLSPlaylist::Segment& segment : playlist.segments) {
        files.push_back(segment.url.string());
      }
    } catch (const std::exception&) {
      // The call's own reading of the playlist fails with the reason.
    }
  }
  return files;
}

std::optional<std::string> outputNamingAnInput(const std::string& outputPath,
                                               const std::vector<std::string>& mediaPaths) {
  const auto input = platform::media::inputNamedByOutput(outputPath, filesReadFor(mediaPaths));
  if (!input) return std::nullopt;
  return "the output " + outputPath + " names the source " + *input;
}

}  // namespace halvard::media
