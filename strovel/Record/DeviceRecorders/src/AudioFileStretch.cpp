/*
 * Runs an audio file through an offline time stretcher and encodes the result block by block. The
 * length, the target and the rate are checked and the renderer is started before the output is
 * opened, so a refused request leaves the existing output as it was. After that the renderer's own
 * sample position drives the loop: each rendered block goes straight to the encoder until the
 * planned frame count is reached. Failures leave as exceptions, and the output descriptor is
 * closed on every way out.
 */
#include "AudioFileStretch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <platform/audio/CompressedAudioFileWriter.h>
#include <platform/audio/OfflineStretchRenderer.h>
#include <platform/audio/TimePitchUnit.h>
#include <platform/media/PlatformError.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/MediaTimeText.h>

namespace strovel {

namespace {

using platform::audio::OfflineStretchRenderer;
using Status = OfflineStretchRenderer::RenderStatus;

// The descriptor of an existing file, closed on the way out.
struct OutputFile {
  int fd = -1;
  // Without O_CREAT a path that does not exist fails, and O_NOFOLLOW refuses a symbolic link as
  // the last part of the path. When this throws, the destructor does not run, so it never sees a
  // negative descriptor.
  explicit OutputFile(const std::filesystem::path& path)
      : fd(::open(path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd < 0) throw platform::media::PlatformError::posix(errno, path.string());
  }
  ~OutputFile() { ::close(fd); }
  // A copy would close the same descriptor a second time.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
};

}  // namespace

void stretchAudioFile(const std::filesystem::path& input, const platform::media::MediaTime& target,
                      const std::filesystem::path& output, const platform::log::Logger& logger) {
  logger.debug("Preparing to stretch audio file.");
  OfflineStretchRenderer renderer(input.string());
  const int64_t length = renderer.length();
  const double sampleRate = renderer.sampleRate();
  const double inputDuration = static_cast<double>(length) / sampleRate;
  // A target that is not numeric becomes 0 and is refused by the check below, which also catches
  // NaN because it is written as a negation.
  const double targetSeconds = target.isNumeric() ? target.seconds() : 0;
  // Nothing to stretch, or nothing to stretch it to: no rate exists.
  if (length <= 0 || !(targetSeconds > 0)) {
    throw StrovelError::internal("Cannot stretch an empty audio file or to an empty duration.");
  }
  // Above 1 shortens, below 1 lengthens: a 10 s file with a target of 8 s gives 1.25.
  const double rate = inputDuration / targetSeconds;
  if (!(rate >= platform::audio::TimePitchUnit::kSlowestRate &&
        rate <= platform::audio::TimePitchUnit::kFastestRate)) {
    throw StrovelError::internal("Cannot stretch audio file by a rate of " + secondsText(rate) +
                                 ".");
  }
  renderer.start(static_cast<float>(rate));

  OutputFile file(output);
  // Declared after the file, so it is destroyed first, while the descriptor is still open.
  platform::audio::CompressedAudioFileWriter writer(file.fd, output.string(),
                                                    renderer.fileSettings());
  // length / rate is the target's frame count; a quotient a hair below a whole number is that
  // whole number, not one frame less.
  const double frames = static_cast<double>(length) / rate;
  // 480000 frames at rate 1.25 make 384000. A quotient of 383999.9999999 still counts as 384000,
  // while 383999.5 stays 383999.
  const int64_t outputLength = static_cast<int64_t>(std::trunc(frames + 1e-6));
  const platform::log::Metadata metadata{{"inputSampleFrames", std::to_string(length)},
                                         {"inputSampleRate", secondsText(sampleRate)},
                                         {"inputDuration", secondsText(inputDuration)},
                                         {"targetDuration", mediaTimeText(target)}};
  logger.debug("Stretching audio file.", metadata);

  std::vector<float> buffer;
  while (renderer.manualRenderingSampleTime() < outputLength) {
    // The last call asks only for the rest: 384000 frames are 93 calls of 4096 and one of 3072.
    const int64_t count = std::min(OfflineStretchRenderer::kMaximumFrameCount,
                                   outputLength - renderer.manualRenderingSampleTime());
    switch (const Status status = renderer.renderOffline(count, buffer)) {
      case Status::success:
        writer.write(buffer.data(), count);
        break;
      // Nothing is written here; the next pass works out its count anew from the renderer's
      // position.
      case Status::cannotDoInCurrentContext:
        logger.warning("Audio engine can't render offline under the current conditions, retrying.");
        break;
      case Status::insufficientDataFromInputNode:
        logger.error("Audio engine has insufficient data from its input to render offline.");
        throw StrovelError::internal(
            "Audio engine has insufficient data from its input to render offline.");
      case Status::error:
        logger.error("Audio engine failed to render offline.");
        throw StrovelError::internal("Audio engine failed to render offline.");
      default: {
        const std::string n = std::to_string(static_cast<int>(status));
        logger.error("Audio engine reported an unknown state while rendering offline: " + n);
        throw StrovelError::internal("Audio engine reported an unknown state. (" + n + ")");
      }
    }
  }
  logger.notice("Stretched audio file.", metadata);
  renderer.stop();
  // Reached only after the loop has written the full length; a throw in the loop skips it.
  writer.finish();
}

}  // namespace strovel
