/*
 * Reads mouse files on demand, passing the input session's start so that moves and clicks share
 * one zero point.
 */
#include <halvard/recordings/RecordingSession.h>

#include <halvard/recordings/MouseEventReader.h>

namespace halvard::recordings {

std::vector<MouseEvent> RecordingSession::mouseMoves() const {
  return readMouseEvents(mouseMovesURL_, processTimeStartMs_);
}

std::vector<MouseEvent> RecordingSession::mouseClicks() const {
  return readMouseEvents(mouseClicksURL_, processTimeStartMs_);
}

}  // namespace halvard::recordings
