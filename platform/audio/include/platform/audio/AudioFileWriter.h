// AudioFileWriter: mono 16-bit PCM audio files (WAVE, AIFF, CAF, FLAC by the file's extension)
// written block by block onto an open file descriptor, on libsndfile.
#pragma once

#include <span>
#include <stdexcept>
#include <string>

struct sf_private_tag;

namespace platform::audio {

// A file the writer cannot make or fill; the text names the file and the reason.
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One thread at a time. Samples are floats of full scale 1; values beyond it are clipped.
class AudioFileWriter {
 public:
  static constexpr double kMaxSampleRate = 655350;

  // Writes onto `fd` (seekable, kept open by the caller) a file whose container is told by the
  // extension of `namePath` in any case: ".wav" RIFF WAVE, ".aiff"/".aif" AIFF, ".caf" CAF,
  // ".flac" FLAC. The rate is rounded to whole hertz. Throws AudioFileError for another
  // extension, a rate that is not a number from 1 to kMaxSampleRate, or when libsndfile refuses.
  AudioFileWriter(int fd, const std::string& namePath, double sampleRate);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Throws AudioFileError when the samples could not all be written.
  void write(std::span<const float> samples);
  // Writes the header's final sizes. Throws AudioFileError; the destructor closes quietly.
  void finish();

 private:
  std::string name_;
  sf_private_tag* file_ = nullptr;
};

}  // namespace platform::audio
