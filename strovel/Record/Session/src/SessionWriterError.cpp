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

}  // namespace strovel
