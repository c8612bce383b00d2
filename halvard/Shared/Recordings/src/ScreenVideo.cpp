/*
 * Turns a recorded session into a screen video: the path of its output file plus the geometry that
 * maps points to pixels. The geometry of a "window" recorder comes from its changes file, that of
 * other types from the bounds and scale of the session itself. Bad names and missing or unusable
 * values give no video rather than an error.
 */
#include <halvard/recordings/ScreenVideo.h>

#include <string>
#include <vector>

#include <halvard/recordings/FolderFile.h>
#include <halvard/recordings/WindowChangeEntry.h>
#include <platform/json/Error.h>

#include "FileContents.h"

namespace halvard::recordings {
namespace {

// The placements of a window session's changes file; nothing when it cannot be used.
std::optional<ScreenGeometry> windowGeometry(const RecorderSessionEntry& session,
                                             const std::filesystem::path& folderURL) {
  if (!session.changesFilename) return std::nullopt;
  const FolderFile changes = FolderFile::resolve(folderURL, *session.changesFilename);
  if (changes.isRefused()) return std::nullopt;
  std::vector<WindowChangeEntry> entries;
  try {
    entries = platform::json::fromJSON<std::vector<WindowChangeEntry>>(
        readFolderFile(changes.folder(), changes.name(), kMaxChangesFileBytes));
  } catch (const platform::files::FileError&) {
    return std::nullopt;
  } catch (const platform::json::Error&) {
    return std::nullopt;
  }
  // A window geometry is not built without a placement, so an empty list counts as unusable.
  if (entries.empty()) return std::nullopt;

  std::vector<ScreenGeometry::WindowPlacement> placements;
  placements.reserve(entries.size());
  for (const WindowChangeEntry& change : entries) {
    // Placement times count from this session's own start, so a change at 1900 in a session
    // started at 900 gets 1000.
    placements.push_back({change.processTimeStartMs - session.processTimeStartMs,
                          change.windowBounds.rectangle(), change.contentRect.rectangle(),
                          change.recordingScale});
  }
  return ScreenGeometry::window(std::move(placements));
}

}  // namespace

std::optional<ScreenVideo> ScreenVideo::make(const RecorderSessionEntry& session,
                                             std::string_view recorderType,
                                             const std::filesystem::path& folderURL) {
  if (!session.outputFilename) return std::nullopt;
  const FolderFile output = FolderFile::resolve(folderURL, *session.outputFilename);
  if (output.isRefused()) return std::nullopt;

  if (recorderType == "window") {
    std::optional<ScreenGeometry> geometry = windowGeometry(session, folderURL);
    if (!geometry) return std::nullopt;
    return ScreenVideo(output.path(), std::move(*geometry));
  }
  // Written as !(scale > 0) so that NaN is turned away too; scale <= 0 would let it through.
  if (!session.bounds || !session.recordingScale || !(*session.recordingScale > 0)) {
    return std::nullopt;
  }
  return ScreenVideo(output.path(),
                     ScreenGeometry::region(session.bounds->rectangle(), *session.recordingScale));
}

}  // namespace halvard::recordings
