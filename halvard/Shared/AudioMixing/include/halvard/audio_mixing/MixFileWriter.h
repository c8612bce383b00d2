// MixFileWriter: renders a whole mix layout into one M4A file (Apple Lossless or AAC, 48 kHz
// stereo) written beside its target and moved into place when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "halvard/audio_mixing/MixLayout.h"
#include "halvard/audio_mixing/MixSourceCatalog.h"

namespace halvard::audio_mixing {

enum class MixFileFormat {
  appleLossless = 1,  // 24 bits per sample
  aac,                // 192 kbit/s
};

class MixFileWriter {
 public:
  static constexpr int64_t kBlockFrames = 4096;
  static constexpr int64_t kShortestFrames = 4096;
  static constexpr double kProgressStep = 0.005;
  static constexpr int64_t kAacBitRate = 192000;

  // Writes `layout` into `target`: `frameCount` frames exactly, or without one the layout's
  // length but at least kShortestFrames. The file is written beside the target with no name
  // (or a unique hidden one, ".<name>.mixing-<pid>-<random>.<ext>", where the file system has
  // no unnamed files) and replaces the target only when complete; a stale ".<name>.mixing.<ext>"
  // regular file from an earlier run is removed first. `isCancelled` is polled before every
  // block; `onProgress` gets steps of at least kProgressStep and a last call with exactly 1.
  // Throws MixError::writeFailed (the file cannot be made, a source failed while rendering, the
  // encoder failed), platform::concurrency::CancellationError, or the file system's
  // platform::media::PlatformError of the final move. A folder that could not take the file
  // (writeFailed) and a target it could not be put at (the PlatformError of
  // platform::media::checkExportTarget) are found before any block. On any failure the target
  // stays as it was and nothing is left beside it.
  static void write(const MixLayout& layout, std::shared_ptr<MixSourceCatalog> catalog,
                    const std::filesystem::path& target, MixFileFormat format,
                    std::optional<int64_t> frameCount, const std::function<bool()>& isCancelled,
                    const std::function<void(double)>& onProgress);
};

}  // namespace halvard::audio_mixing
