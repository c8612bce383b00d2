// MediaFiles: the mediaFiles group: facts of a media file, one frame as a PNG, its sound as a
// mono 16-bit WAV file, and its waveform for the timeline.
#pragma once

#include <cstdint>
#include <string>

#include <halvard/surfaces/EncodedImage.h>
#include <native_bridge/Float32Array.h>
#include <native_bridge/GroupDescriptor.h>

#include "halvard/media_files/MediaFileFacts.h"

namespace halvard::media_files {

struct MediaFiles {
  MediaFiles() = delete;
  // Waveforms of more samples than this are refused before reading.
  static constexpr double kMaxWaveformSamples = 67108864;  // 2^26

  static const native_bridge::GroupDescriptor& exposedGroup();

  static MediaFileFacts probe(const std::string& path);
  // The first frame at or after timeMs, upright, heightPx tall at most with its aspect kept.
  static surfaces::EncodedImage getVideoFrame(const std::string& path, double timeMs,
                                              std::int64_t heightPx);
  // Writes beside outputPath under a unique temporary name (its extension kept) and moves the
  // file into place when complete; a failure or an abort leaves outputPath as it was. An
  // outputPath that names the source is refused (MediaError::unwritable) before anything is read.
  static void writeWav(const std::string& path, const std::string& outputPath, double sampleRate);
  static native_bridge::Float32Array getAudioWaveform(const std::string& path,
                                                      double samplesPerSecond);
};

}  // namespace halvard::media_files
