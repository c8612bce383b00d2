// RecordingSession: one session of a recording's input recorder, with its screen video and its
// mouse files.
//
// An immutable value: it may be handed between threads. mouseMoves() and mouseClicks() read
// their file on every call, blocking the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <halvard/recordings/FolderFile.h>
#include <halvard/recordings/MouseEvent.h>
#include <halvard/recordings/ScreenVideo.h>

namespace halvard::recordings {

class RecordingSession {
 public:
  RecordingSession(std::size_t index, double processTimeStartMs, double durationMs,
                   std::optional<ScreenVideo> screen, std::optional<FolderFile> mouseMovesURL,
                   std::optional<FolderFile> mouseClicksURL)
      : index_(index),
        processTimeStartMs_(processTimeStartMs),
        durationMs_(durationMs),
        screen_(std::move(screen)),
        mouseMovesURL_(std::move(mouseMovesURL)),
        mouseClicksURL_(std::move(mouseClicksURL)) {}

  // 0-based position among the input recorder's sessions.
  std::size_t index() const { return index_; }
  // The input session's start on the recorder's process clock, in milliseconds.
  double processTimeStartMs() const { return processTimeStartMs_; }
  // 0 when the metadata gives none (a recording still going on).
  double durationMs() const { return durationMs_; }
  // Empty when the session has no screen session or its video cannot be used.
  const std::optional<ScreenVideo>& screen() const { return screen_; }

  // The events of the session's mouse-move (mouse-click) file, timed from processTimeStartMs();
  // none when no file is named or none exists. Throws RecordingError::unreadableEvents.
  std::vector<MouseEvent> mouseMoves() const;
  std::vector<MouseEvent> mouseClicks() const;

 private:
  std::size_t index_;
  double processTimeStartMs_;
  double durationMs_;
  std::optional<ScreenVideo> screen_;
  std::optional<FolderFile> mouseMovesURL_;
  std::optional<FolderFile> mouseClicksURL_;
};

}  // namespace halvard::recordings
