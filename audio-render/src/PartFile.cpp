#include "audio_render/PartFile.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <platform/media/PlatformError.h>

#include "audio_render/AudioFile.h"
#include "audio_render/AudioRenderError.h"
#include "audio_render/RenderState.h"

namespace audio_render {

using audio_chain::PCMBuffer;
using audio_chain::SampleRate;
using platform::media::PlatformError;

static_assert(std::endian::native == std::endian::little, "the part file is little-endian");

namespace {

// The size of the file at a part file's path; none also for an empty regular file, a part file
// that never got its magic (made just before a full disk or a kill), which holds nothing and
// which the next render starts over.
std::optional<int64_t> partFileSize(const std::string& path) {
  const std::optional<int64_t> size = ReadonlyFS::fileSize(path);
  std::error_code notRegular;
  if (size == 0 && std::filesystem::is_regular_file(path, notRegular)) return std::nullopt;
  return size;
}

}  // namespace

int64_t PartFile::frameCount(const std::string& output) {
  const std::string path = pathBeside(output);
  auto size = partFileSize(path);
  if (!size) return 0;
  ReadonlyFS::openForReading(path, kMagic);
  return frames(*size);
}

PartFile::PartFile(const std::string& output) : path_(pathBeside(output)) {
  UnsafeReadWriteFS::makeFolderIfMissing(std::filesystem::path(path_).parent_path().string());
  file_ = UnsafeReadWriteFS::openPartFile(path_, kMagic);
  const off_t size = ::lseek(file_.get(), 0, SEEK_END);
  if (size < 0) throw PlatformError::posix(errno, path_);
  frames_ = frames(size);
  if (::lseek(file_.get(), static_cast<off_t>(8 + 8 * frames_), SEEK_SET) < 0) {
    throw PlatformError::posix(errno, path_);
  }
}

void PartFile::write(const PCMBuffer& buffer) {
  if (buffer.sampleRate != SampleRate::kHz48k) {
    throw audio_chain::AudioChainError::wrongSampleRate(buffer.sampleRate, SampleRate::kHz48k);
  }
  if (buffer.frames() == 0) return;
  const std::vector<float> samples = interleaved(buffer);
  writeAll(file_.get(), samples.data(), samples.size() * sizeof(float), path_);
  frames_ += buffer.frames();
}

void PartFile::restart() {
  if (::ftruncate(file_.get(), static_cast<off_t>(kMagic.size())) != 0 ||
      ::lseek(file_.get(), static_cast<off_t>(kMagic.size()), SEEK_SET) < 0) {
    throw PlatformError::posix(errno, path_);
  }
  frames_ = 0;
}

int64_t PartFile::readBlocks(const std::function<void(const PCMBuffer&)>& body) const {
  FileDescriptor in = ReadonlyFS::openForReading(path_, kMagic);
  constexpr size_t kBlockBytes = 32768;
  std::vector<char> bytes(kBlockBytes);
  size_t held = 0;  // bytes of a frame split across reads
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), bytes.data() + held, kBlockBytes - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PlatformError::posix(errno, path_);
    if (n == 0) break;
    const size_t have = held + static_cast<size_t>(n);
    const size_t frames = have / 8;
    if (frames > 0) {
      PCMBuffer block;
      block.sampleRate = SampleRate::kHz48k;
      block.left.resize(frames);
      block.right.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&block.left[i], bytes.data() + 8 * i, 4);
        std::memcpy(&block.right[i], bytes.data() + 8 * i + 4, 4);
      }
      body(block);
      total += static_cast<int64_t>(frames);
    }
    held = have - frames * 8;
    std::memmove(bytes.data(), bytes.data() + frames * 8, held);
  }
  return total;
}

void PartFile::remove() && {
  FileDescriptor file = std::move(file_);
  UnsafeReadWriteFS::unlinkIfStartsWith(kMagic, path_);
}

RenderState RenderState::onDisk(const std::string& input, const std::string& output) {
  // Only a regular file at the output is a rendered one: a folder (a path ending in "/" names
  // one), a FIFO, a socket or a device there is not, and a render refuses to write over it.
  std::error_code notRegular;
  const bool hasOutput = ReadonlyFS::fileSize(output).has_value() &&
                         std::filesystem::is_regular_file(output, notRegular);
  const bool hasPart = partFileSize(PartFile::pathBeside(output)).has_value();
  if (hasOutput && !hasPart) return done();
  const int64_t n = PartFile::frameCount(output);
  if (n < 1) return nothing();
  AudioFile take(input, 0);
  const double length = static_cast<double>(take.length());
  const double total = length / static_cast<double>(take.rate().value()) * 48000.0;
  return partial(total > 0 ? std::min(1.0, static_cast<double>(n) / total) : 1.0);
}

}  // namespace audio_render
