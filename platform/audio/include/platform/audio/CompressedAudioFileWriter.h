// CompressedAudioFileWriter: writes interleaved float frames as an AAC or Apple Lossless M4A file
// onto a file the caller opened, through the platform's asset writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/WriterOutputSettings.h"

namespace platform::media {
class AssetWriter;
class AssetWriterInput;
}  // namespace platform::media

namespace platform::audio {

// The frames are laid end to end from time 0; the file ends after the last one written. A writer
// destroyed before finish() leaves the file unfinished (the caller removes it).
//
// One thread at a time.
//
//   CompressedAudioFileWriter writer(fd, "/rec/mic-stretched.m4a", settings);
//   writer.write(frames.data(), 4096);
//   writer.finish();
class CompressedAudioFileWriter {
 public:
  // Writes onto `fd` (seekable; the caller keeps it open and owns it), `path` naming it in
  // messages. `settings`: codec "aac" or "alac", the rate and the channel count of the frames.
  // Throws media::PlatformError when the encoder cannot be opened with them.
  CompressedAudioFileWriter(int fd, std::string path, media::WriterOutputSettings settings);
  ~CompressedAudioFileWriter();
  CompressedAudioFileWriter(const CompressedAudioFileWriter&) = delete;
  CompressedAudioFileWriter& operator=(const CompressedAudioFileWriter&) = delete;

  // `count` frames of the settings' channel count. Throws media::PlatformError when the encoder
  // or the file has failed.
  void write(const float* frames, int64_t count);
  // Encodes what is left and completes the file. Throws media::PlatformError on failure.
  void finish();

 private:
  void throwFailure() const;

  const std::string path_;
  const media::WriterOutputSettings settings_;
  std::unique_ptr<media::AssetWriter> writer_;
  std::shared_ptr<media::AssetWriterInput> input_;
  int64_t written_ = 0;
  bool finished_ = false;
};

}  // namespace platform::audio
