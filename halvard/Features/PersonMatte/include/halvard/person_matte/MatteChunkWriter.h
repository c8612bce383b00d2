// MatteChunkWriter: writes up to a chunk's worth of mattes as a short H.264 movie whose luma
// carries them, and puts the file in place in one step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace halvard::person_matte {

struct MatteChunkWriter {
  MatteChunkWriter() = delete;

  // Matte value v to video-range luma: round(v * 219 / 255 + 16), 16 to 235.
  static const std::array<std::uint8_t, 256>& videoRangeLuma();

  // Encodes `mattes` (each width x height bytes, rows from the top) at `framesPerSecond` into an
  // MP4 at `destination`: H.264 High profile (level by the encoder), no frame reordering, one
  // key frame interval over the whole file, an average rate of width x height x fps bits per
  // second; frame i at i / fps. The file is written as ".writing-<UUID>-<name>" beside the
  // destination (created exclusively, never through a link), forced to disk and renamed over
  // it; whatever fails, that file is removed and an existing destination stays as it was.
  // Blocks until the file is in place. Throws PersonMatteError (chunkWriteFailed), also for a
  // matte of another size before anything is written, or PlatformError of the file steps.
  static void write(const std::vector<std::vector<std::uint8_t>>& mattes, int width, int height,
                    int framesPerSecond, const std::filesystem::path& destination);
};

}  // namespace halvard::person_matte
