// PersonWindow: where the person is seen anywhere in a camera video, as a window of the frame
// with a margin, snapped to a grid of 0.05; estimated once per video file and model from 8
// frames and kept in a small file in the matte cache root.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteNetwork.h>
#include <platform/media/MediaTime.h>
#include <platform/media/PixelBuffer.h>

namespace halvard::person_matte {

class FrameMatter;

struct PersonWindow {
  PersonWindow() = delete;

  static constexpr MatteWindow wholeFrame{0, 0, 1, 1};

  // The stored window of "window-<short hash of 1|<video key>|<model>>.json" in `cacheRoot`
  // when that file holds one; otherwise a new estimate with the model's network over the whole
  // frame, written there atomically (cacheRoot created first) before it is returned. No person,
  // or a window of more than 0.75 of the frame, gives wholeFrame. Throws PersonMatteError, the
  // media readers' errors, or the file system's error when the root or file cannot be written.
  static MatteWindow window(const std::shared_ptr<media::VideoFile>& video,
                            const std::string& videoPath,
                            const std::vector<platform::media::MediaTime>& frameTimes,
                            const std::string& model, const std::string& modelDirectory,
                            const std::filesystem::path& cacheRoot, NetworkLoading loading = {});

  // The window file of a video and model in a cache root.
  static std::filesystem::path windowFile(const std::filesystem::path& cacheRoot,
                                          const std::string& videoPath, const std::string& model);

 private:
  static MatteWindow estimate(const std::shared_ptr<media::VideoFile>& video,
                              const std::vector<platform::media::MediaTime>& frameTimes,
                              FrameMatter& matter);
  // The first decoded frame at or after `time`; nothing when the samples end before it.
  static std::shared_ptr<platform::media::PixelBuffer> decodeFrame(
      const media::VideoFile& video, const platform::media::MediaTime& time);
  // Grown by `fraction` of its own size on every side, clamped to the frame.
  static MatteWindow expand(const MatteWindow& rect, double fraction);
  // Snapped outwards to multiples of 0.05 (the far sides to 1 when they reach it).
  static MatteWindow quantize(const MatteWindow& rect);
};

}  // namespace halvard::person_matte
