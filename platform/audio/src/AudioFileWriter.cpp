/*
 * Writes mono float samples to an audio file on a caller's descriptor as 16-bit PCM, with the
 * container chosen from the extension of the given name. The constructor validates and opens,
 * write() appends, and finish() syncs, closes and reports a failed close. The destructor also
 * closes an unfinished file, but silently, so only finish() tells whether the file was completed.
 */
#include "platform/audio/AudioFileWriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace platform::audio {

namespace {

int containerOf(const std::string& namePath) {
  std::string ext = std::filesystem::path(namePath).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".wav") return SF_FORMAT_WAV;
  if (ext == ".aiff" || ext == ".aif") return SF_FORMAT_AIFF;
  if (ext == ".caf") return SF_FORMAT_CAF;
  if (ext == ".flac") return SF_FORMAT_FLAC;
  throw AudioFileError(namePath + ": no audio file type for the extension \"" + ext + "\"");
}

}  // namespace

AudioFileWriter::AudioFileWriter(int fd, const std::string& namePath, double sampleRate)
    : name_(namePath) {
  const int container = containerOf(namePath);
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(sampleRate >= 1 && sampleRate <= kMaxSampleRate)) {
    throw AudioFileError(namePath + ": no audio file at " + std::to_string(sampleRate) + " Hz");
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(sampleRate));
  info.channels = 1;
  info.format = container | SF_FORMAT_PCM_16;
  if (!sf_format_check(&info)) {
    throw AudioFileError(namePath + ": this audio file type does not take 16-bit PCM");
  }
  // SF_FALSE leaves the descriptor open after sf_close, so closing it stays with the caller.
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file_) throw AudioFileError(namePath + ": " + sf_strerror(nullptr));
  // With clipping on, samples beyond full scale saturate instead of wrapping around in the 16-bit
  // conversion.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioFileWriter::~AudioFileWriter() {
  if (file_) sf_close(file_);
}

void AudioFileWriter::write(std::span<const float> samples) {
  if (samples.empty()) return;
  const auto count = static_cast<sf_count_t>(samples.size());
  if (sf_write_float(file_, samples.data(), count) != count) {
    throw AudioFileError(name_ + ": " + sf_strerror(file_));
  }
}

void AudioFileWriter::finish() {
  sf_write_sync(file_);
  const int err = sf_close(file_);
  // Cleared before the throw so the destructor does not close the handle a second time.
  file_ = nullptr;
  if (err != 0) throw AudioFileError(name_ + ": " + sf_error_number(err));
}

}  // namespace platform::audio
