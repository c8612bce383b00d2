#include <halvard/recordings/MouseEventReader.h>

#include <algorithm>
#include <string>
#include <system_error>

#include <halvard/recordings/RecordingError.h>
#include <platform/json/Error.h>

#include "FileContents.h"
#include "MouseEventEntry.h"

namespace halvard::recordings {

std::vector<MouseEvent> readMouseEvents(const std::optional<FolderFile>& file,
                                        double sessionStartMs) {
  if (!file) return {};
  const std::string path = file->path().string();
  if (file->isRefused()) throw RecordingError::unreadableEvents(path, *file->refusal());

  // A stat failure other than "not found" (no permission on the folder, say) is left to the
  // read, which then reports it.
  std::error_code ec;
  const auto status = std::filesystem::status(file->path(), ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};

  std::vector<MouseEventEntry> entries;
  try {
    entries = platform::json::fromJSON<std::vector<MouseEventEntry>>(readFileContents(path));
  } catch (const FileReadError& e) {
    throw RecordingError::unreadableEvents(path, e.what());
  } catch (const platform::json::Error& e) {
    throw RecordingError::unreadableEvents(path, e.debugDescription());
  }

  std::vector<MouseEvent> events;
  events.reserve(entries.size());
  for (MouseEventEntry& entry : entries) {
    events.emplace_back(MouseEvent::Kind::fromType(entry.type),
                        entry.processTimeMs - sessionStartMs, geometry::Point{entry.x, entry.y},
                        std::move(entry.cursorId));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const MouseEvent& a, const MouseEvent& b) { return a.timeMs < b.timeMs; });
  return events;
}

}  // namespace halvard::recordings
