/*
 * Builds the session writer's errors, each with a case, a writer status and a text, and recognises
 * one of them behind an exception pointer.
 */
#include <strovel/Session/SessionWriterError.h>

#include <strovel/Session/MediaTimeText.h>

namespace strovel {

SessionWriterError SessionWriterError::couldNotStartWriting(platform::media::WriterStatus status) {
  return SessionWriterError(
      Case::couldNotStartWriting, status,
      "SessionWriterError.couldNotStartWriting(" + assetWriterStatusText(status) + ")");
}

SessionWriterError SessionWriterError::cantAddInput() {
  return SessionWriterError(Case::cantAddInput, platform::media::WriterStatus::unknown,
                            "SessionWriterError.cantAddInput");
}

// Carries the completed status because the writer itself succeeded; it is the playlist that found
// no segment.
SessionWriterError SessionWriterError::noMediaWritten() {
  return SessionWriterError(Case::noMediaWritten, platform::media::WriterStatus::completed,
                            "SessionWriterError.noMediaWritten");
}

bool SessionWriterError::isNoMediaWritten(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    // An exception pointer does not show its type, so it is rethrown and caught here; a null one
    // was answered above.
    std::rethrow_exception(error);
  } catch (const SessionWriterError& e) {
    return e.kind() == Case::noMediaWritten;
  } catch (...) {
    return false;
  }
}

}  // namespace strovel
