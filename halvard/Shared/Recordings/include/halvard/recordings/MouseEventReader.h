// readMouseEvents: the events of one mouse-move or mouse-click file of a recording session.
#pragma once

#include <optional>
#include <vector>

#include <halvard/recordings/FolderFile.h>
#include <halvard/recordings/MouseEvent.h>

namespace halvard::recordings {

// No file named, or no file at its path: no events. Otherwise the whole file is read and decoded
// as a JSON array of events, each timed from `sessionStartMs` (the input session's
// "processTimeStartMs") and sorted by time, stably (equal times keep the file's order). Reads
// the file again on every call, on the calling thread.
// Throws RecordingError::unreadableEvents when the file cannot be read or decoded, and for a
// refused name (one that would reach outside the recording folder), which is never opened. The
// file is opened beneath the folder: a symbolic link that leads out of it, a FIFO, a device and
// a file of more than 1 GiB are refused with that error too, at once.
std::vector<MouseEvent> readMouseEvents(const std::optional<FolderFile>& file,
                                        double sessionStartMs);

}  // namespace halvard::recordings
