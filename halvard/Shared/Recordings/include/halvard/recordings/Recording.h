// Recording: a project's recording folder as halvard reads it back: the folder and the sessions
// of its input recorder.
//
// "metadata.json" decides everything. The sessions are those of the first recorder of kind
// "input"; the first recorder of kind "display", "legacyDisplay" or "window" supplies each
// session's screen video, matched by position alone. Other recorders are decoded and ignored.
//
//   Recording recording = Recording::fromProjectPath("/home/me/Project");  // .../recording
//   for (const RecordingSession& s : recording.sessions()) {
//     for (const MouseEvent& e : s.mouseClicks()) { ... }
//   }
//
// An immutable value. Reading blocks the calling thread: it reads "metadata.json" and each
// window session's changes file; mouse files are read only when a session is asked for them.
#pragma once

#include <filesystem>
#include <vector>

#include <halvard/recordings/RecordingSession.h>

namespace halvard::recordings {

class Recording {
 public:
  // The folder "recording" inside the project (a relative path resolves against the working
  // directory). Throws RecordingError::unreadableMetadata.
  static Recording fromProjectPath(const std::filesystem::path& projectPath);
  // Throws RecordingError::unreadableMetadata when "metadata.json" cannot be read or decoded;
  // nothing else is read then. Every file of the folder is opened beneath it: symbolic links
  // are followed only while they stay inside, and only regular files are read ("metadata.json"
  // and window changes files up to 64 MiB each), so a FIFO or a device fails at once.
  static Recording fromFolder(const std::filesystem::path& folderURL);

  const std::filesystem::path& folderURL() const { return folderURL_; }
  // One per session of the input recorder, in its order; empty without an input recorder.
  const std::vector<RecordingSession>& sessions() const { return sessions_; }

 private:
  Recording(std::filesystem::path folderURL, std::vector<RecordingSession> sessions)
      : folderURL_(std::move(folderURL)), sessions_(std::move(sessions)) {}

  std::filesystem::path folderURL_;
  std::vector<RecordingSession> sessions_;
};

}  // namespace halvard::recordings
