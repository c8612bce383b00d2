// MuxerAudioTrack: the one audio track of an export's movie: a single AAC file copied as it is,
// or every audio file summed into 48 kHz stereo of the video's length for the writer to encode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>
#include <platform/media/AssetTrack.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>
#include <platform/media/WriterOutputSettings.h>

#include "halvard/audio_composition/AudioCompositionTypes.h"

namespace halvard::audio_composition {

// An AAC track to copy into the movie without decoding it.
struct PassthroughAudioTrack {
  std::shared_ptr<platform::media::Asset> asset;
  platform::media::AssetTrack track;
  std::shared_ptr<const platform::media::FormatDescription> format;
};

// The track to copy: only for codec aac and exactly one audio file whose first audio track is
// AAC; nothing otherwise. Throws AudioCompositionError::unreadable (the path) for a file
// without audio.
std::optional<PassthroughAudioTrack> passthroughAudioTrack(const std::vector<std::string>& paths,
                                                           MuxAudioCodec codec);

// How the writer encodes a summed track: AAC at 192 kbit/s or 24-bit integer PCM, 48 kHz stereo.
platform::media::WriterOutputSettings summedAudioSettings(MuxAudioCodec codec);

// The copied AAC packets retimed so that the movie keeps the file's priming: the first packet
// lies before zero by what the file's edit list skips, and decodes to the same samples.
class PassthroughAudioSamples {
 public:
  PassthroughAudioSamples(std::shared_ptr<platform::media::AssetReader> reader,
                          const platform::media::AssetTrack& track);
  std::optional<platform::media::SampleBuffer> next();

 private:
  std::shared_ptr<platform::media::AssetReader> reader_;
  platform::media::MediaTime shift_ = platform::media::MediaTime::zero();
};

// Every file decoded to 48 kHz stereo float, placed at zero, cut or padded with silence to the
// video's length, and summed with no gain or clipping, in blocks of kBlockFrames. Used by one
// pump only. The readers are this object's to start; they are also the muxer's to cancel and to
// check for failures.
class SummedAudioSamples {
 public:
  static constexpr int64_t kBlockFrames = 4096;

  // Throws AudioCompositionError::unreadable (the path) for a file without audio.
  SummedAudioSamples(const std::vector<std::string>& paths, platform::media::MediaTime videoLength);

  const std::vector<std::shared_ptr<platform::media::AssetReader>>& readers() const {
    return readers_;
  }
  // Nothing once the video's length is reached, or when a reader was cancelled or failed.
  std::optional<platform::media::SampleBuffer> next();

 private:
  struct Source {
    std::shared_ptr<platform::media::AssetReader> reader;
    std::vector<float> pending;  // interleaved frames not yet summed
    int64_t position = 0;        // frames taken from this source so far
    bool ended = false;
  };
  // Fills `source.pending` with at least `frames` frames or until it ends.
  bool fill(Source& source, int64_t frames);

  std::vector<std::shared_ptr<platform::media::AssetReader>> readers_;
  std::vector<Source> sources_;
  int64_t totalFrames_ = 0;
  int64_t written_ = 0;
};

}  // namespace halvard::audio_composition
