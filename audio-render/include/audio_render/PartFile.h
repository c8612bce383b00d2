// PartFile: the frames of a render so far, in "<output>.part" beside the output: the magic
// "TQPART1\n", then 48 kHz stereo frames of two little-endian 32-bit floats. The value holds
// the file's exclusive lock until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <audio_chain/PCMBuffer.h>

#include "audio_render/RenderFiles.h"

namespace audio_render {

class PartFile {
 public:
  static constexpr std::string_view kMagic{"TQPART1\n", 8};

  static std::string pathBeside(const std::string& output) { return output + ".part"; }
  // Whole frames in a part file of `bytes` bytes; a torn last frame does not count.
  static int64_t frames(int64_t bytes) { return bytes > 8 ? (bytes - 8) / 8 : 0; }
  // The whole frames of the part file beside `output`, 0 when there is none; takes no lock.
  // notAPartFile when the file does not start with the magic.
  static int64_t frameCount(const std::string& output);

  // Opens or creates the part file beside `output` and positions it after its last whole frame
  // (a torn frame is overwritten by the next write).
  explicit PartFile(const std::string& output);
  PartFile(PartFile&&) = default;

  const std::string& path() const noexcept { return path_; }
  int64_t frames() const noexcept { return frames_; }

  // Appends the buffer's frames with one write. A buffer at another rate than 48 kHz is refused
  // with AudioChainError wrongSampleRate before anything is written.
  void write(const audio_chain::PCMBuffer& buffer);
  // Drops every frame: the file is cut back to its magic and the next write is its first frame.
  void restart();
  // Reads the file from its first frame in blocks of 4096 frames; answers the frames delivered.
  int64_t readBlocks(const std::function<void(const audio_chain::PCMBuffer&)>& body) const;
  // Removes the file (it must still start with the magic) and closes it.
  void remove() &&;

 private:
  std::string path_;
  FileDescriptor file_;
  int64_t frames_ = 0;
};

}  // namespace audio_render
