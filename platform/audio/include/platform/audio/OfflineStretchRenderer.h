// OfflineStretchRenderer: plays one audio file faster or slower at its own pitch through a
// time-pitch unit, rendered offline (as fast as it goes) in calls of at most 4096 frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/TimePitchUnit.h"
#include "platform/media/WriterOutputSettings.h"

namespace platform::audio {

// The file is decoded once, from its start, while the unit asks for it; after its last frame the
// unit hears silence, so a render never runs dry. The unit's start delay is rendered and thrown
// away by start(): the first frame rendered after it is the file's first.
//
// One thread at a time.
//
//   OfflineStretchRenderer renderer("/rec/mic-0.m4a");
//   renderer.start(1.02);  // 10.2 s of sound in 10 s
//   std::vector<float> frames;
//   while (renderer.manualRenderingSampleTime() < wanted) {
//     renderer.renderOffline(std::min<int64_t>(4096, wanted -
//     renderer.manualRenderingSampleTime()),
//                            frames);
//     ... write frames ...
//   }
class OfflineStretchRenderer {
 public:
  enum class RenderStatus {
    success = 1,
    cannotDoInCurrentContext,
    insufficientDataFromInputNode,
    error
  };
  static constexpr int64_t kMaximumFrameCount = TimePitchUnit::kMaxRenderFrames;

  // Opens `path` for reading. Throws media::PlatformError when it cannot be read, has no audio
  // track, no known rate, or more than two channels.
  explicit OfflineStretchRenderer(const std::string& path);
  ~OfflineStretchRenderer();
  OfflineStretchRenderer(const OfflineStretchRenderer&) = delete;
  OfflineStretchRenderer& operator=(const OfflineStretchRenderer&) = delete;

  // The processing format: the file's own rate and channel count (1 or 2), float frames.
  double sampleRate() const { return sampleRate_; }
  int channelCount() const { return channelCount_; }
  // The file's length in sample frames (its duration at its rate).
  int64_t length() const { return length_; }
  // Settings that write a copy in the file's own format (codec, rate, channels, bit rate).
  media::WriterOutputSettings fileSettings() const { return fileSettings_; }

  // Plays the file from its start at `rate` (output time = input time / rate). Throws
  // media::PlatformError for a rate that is not a number within the unit's range, when no unit
  // can be made or when the decoder will not start. Once.
  void start(double rate);
  // Renders `count` (1 ... kMaximumFrameCount) frames, interleaved, into `buffer` (resized to
  // count times the channel count). `error` when not started, for a count out of range, when the
  // unit failed or the file could not be decoded to its end; nothing is counted then.
  RenderStatus renderOffline(int64_t count, std::vector<float>& buffer);
  // Frames rendered so far (the thrown-away start delay not counted).
  int64_t manualRenderingSampleTime() const { return sampleTime_; }
  // Ends the decoding; later renders fail.
  void stop();

 private:
  struct Source;

  const std::string path_;
  double sampleRate_ = 0;
  int channelCount_ = 0;
  int64_t length_ = 0;
  media::WriterOutputSettings fileSettings_;
  std::shared_ptr<Source> source_;
  std::unique_ptr<TimePitchUnit> unit_;
  std::vector<float> left_, right_;
  int64_t sampleTime_ = 0;
};

}  // namespace platform::audio
