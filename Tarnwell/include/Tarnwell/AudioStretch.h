// AudioStretch: lengthens an audio file to a longer duration by repeating a few frames spread
// evenly over it, without resampling or changing pitch.
#pragma once

#include <filesystem>

#include <platform/media/MediaTime.h>

namespace tarnwell {

// Writes to `outputPath` the audio of `inputPath`, in the input's file format, made exactly
// trunc(duration * sample rate) frames long: the file is read in chunks of 512 to 4096 frames
// (the input length over the frames to add, within those bounds), and in front of each chunk a
// copy of its first frames is written so that the output so far keeps the ratio of output to
// input length. An input without frames gives an output without frames.
//
// The output is written beside the target under a temporary name and renamed into place when
// complete; on any failure nothing is left at or beside `outputPath`.
//
// Throws TWError: badOperation "Can only stretch to longer duration." when the target is not
// longer than the input; internalError when a file cannot be opened, read or written.
//
// Threads: blocks the caller for the whole file; calls on different files may run at once.
void stretchAudioFile(const std::filesystem::path& inputPath,
                      const platform::media::MediaTime& duration,
                      const std::filesystem::path& outputPath);

}  // namespace tarnwell
