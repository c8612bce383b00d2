/*
 * Turns a mouse file into time-ordered events: the file is read whole and decoded into raw
 * entries, then each entry is shifted to session time and the result is sorted. An absent file
 * gives an empty list, while other file and JSON errors leave as RecordingError with the file's
 * path.
 */
#include <halvard/recordings/MouseEventReader.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <halvard/recordings/RecordingError.h>
#include <platform/json/Error.h>

#include "FileContents.h"
#include "MouseEventEntry.h"

namespace halvard::recordings {

std::vector<MouseEvent> readMouseEvents(const std::optional<FolderFile>& file,
                                        double sessionStartMs) {
  if (!file) return {};
  const std::string path = file->path().string();
  // Checked before any read, so a refused name is an error even when nothing exists there.
  if (file->isRefused()) throw RecordingError::unreadableEvents(path, *file->refusal());

  std::vector<MouseEventEntry> entries;
  try {
    entries = platform::json::fromJSON<std::vector<MouseEventEntry>>(
        readFolderFile(file->folder(), file->name(), kMaxMouseFileBytes));
  } catch (const platform::files::FileError& e) {
    // No file at the name (nothing there, or a file where the name needs a folder): the session
    // has no such events. Any other failure is reported.
    if (e.kind() == platform::files::FileError::Kind::system &&
        (e.code() == ENOENT || e.code() == ENOTDIR)) {
      return {};
    }
    throw RecordingError::unreadableEvents(path, e.what());
  } catch (const platform::json::Error& e) {
    throw RecordingError::unreadableEvents(path, e.debugDescription());
  }

  std::vector<MouseEvent> events;
  events.reserve(entries.size());
  for (MouseEventEntry& entry : entries) {
    // With a session start of 5000, an entry at 5250 gets timeMs 250, and one at 4900 gets -100
    // and is kept.
    events.emplace_back(MouseEvent::Kind::fromType(entry.type),
                        entry.processTimeMs - sessionStartMs, geometry::Point{entry.x, entry.y},
                        std::move(entry.cursorId));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const MouseEvent& a, const MouseEvent& b) { return a.timeMs < b.timeMs; });
  return events;
}

}  // namespace halvard::recordings
