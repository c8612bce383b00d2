/*
 * Lists the files that reading a set of media will touch, and uses the list to tell whether an
 * output path would land on one of them. A playlist stands for itself, its init segment and its
 * segments, so a playlist with two segments adds four entries.
 */
#include "halvard/media/InputFiles.h"

#include <exception>

#include <platform/media/ExportFile.h>

#include "halvard/media/HLSPlaylist.h"

namespace halvard::media {

std::vector<std::string> filesReadFor(const std::vector<std::string>& mediaPaths) {
  std::vector<std::string> files;
  for (const std::string& path : mediaPaths) {
    files.push_back(path);
    if (!HLSPlaylist::namesPlaylist(path)) continue;
    try {
      // read() throws before anything is added, so an unreadable playlist contributes just its own
      // path.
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
