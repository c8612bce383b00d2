// SessionMetadataWriter: a side file that follows the samples a session writer writes.
#pragma once

#include <filesystem>
#include <optional>

#include <platform/media/SampleBuffer.h>

namespace strovel {

class SessionMetadataWriter {
 public:
  virtual ~SessionMetadataWriter() = default;
  // Becomes the metadataURL of every SessionWriter::Output.
  virtual std::optional<std::filesystem::path> outputURL() const = 0;
  // Takes each sample exactly as it is written (re-stamped). May throw.
  virtual void append(const platform::media::SampleBuffer& sampleBuffer) = 0;
  // Completes the side file; called once by the completion. May throw.
  virtual void finish() = 0;
};

}  // namespace strovel
