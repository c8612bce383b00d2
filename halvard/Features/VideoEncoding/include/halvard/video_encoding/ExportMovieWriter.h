// ExportMovieWriter: the movie-writing half of an export writer: one video track written frame
// by frame at a whole frame rate from buffers of its own pool. Failures are thrown as
// ExportMovieWriter::Failure, a sentence the caller turns into its own group's error.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/ExportFile.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/WriterOutputSettings.h>

namespace halvard::video_encoding {

class ExportMovieWriter {
 public:
  class Failure : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Writes a movie of `fileType` ("mp4", "mov") into `file` (which must outlive the writer) with
  // one input of `settings` and starts its session at 0. Throws Failure (`unfitText` when the
  // writer cannot take the settings) or the platform's PlatformError when the file cannot be
  // written.
  ExportMovieWriter(const platform::media::ExportFile& file, const std::string& fileType,
                    const platform::media::WriterOutputSettings& settings,
                    platform::media::PixelFormat bufferFormat, std::int32_t framesPerSecond,
                    const std::string& unfitText);

  // A buffer of the movie's size and format to copy a frame into; throws Failure when none.
  std::shared_ptr<platform::media::PixelBuffer> makeBuffer();
  // Waits for room in the encoder, then appends the frame at `position`. Throws Failure, or
  // CancellationError when the task is cancelled while it waits.
  void append(std::shared_ptr<platform::media::PixelBuffer> buffer, std::int64_t position);
  // Ends the movie after `frameCount` frames. Throws Failure.
  void finish(std::int64_t frameCount);
  // Stops a movie still being written; the export file goes with its owner.
  void cancel() noexcept;

 private:
  std::string writerErrorText(const char* otherwise) const;

  const std::int32_t fps_;
  std::unique_ptr<platform::media::AssetWriter> writer_;
  std::shared_ptr<platform::media::AssetWriterInput> input_;
  std::shared_ptr<platform::media::PixelBufferPool> pool_;
};

}  // namespace halvard::video_encoding
