// AudioFileStretch: the legacy microphone recorder's offline stretch of a session file to its
// session's length, pitch kept.
#pragma once

#include <filesystem>

#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>

namespace strovel {

// Renders `input` at the rate that makes it last `target` (trunc(length / rate) frames, in
// calls of at most 4096 frames) into `output`, which must exist and is overwritten, in the
// input's own format. Its lines carry the logger's own source. Throws what the platform throws
// (files, decoder, encoder) or an internalError StrovelError (a render that fails, an empty
// input or target, a rate the stretcher cannot play).
void stretchAudioFile(const std::filesystem::path& input, const platform::media::MediaTime& target,
                      const std::filesystem::path& output, const platform::log::Logger& logger);

}  // namespace strovel
