// AssetWriterInput: one track of an asset writer: compressed samples written as they come (fed
// with the pull model or directly), or images and sound encoded on a thread of the input's own
// behind a bounded queue (real-time readiness).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/media/AssetTrack.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaType.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/WriterOutputSettings.h"

struct AVPacket;

namespace platform::media {

class AssetWriter;
namespace detail {
class Encoder;
}

// Passthrough: samples are written as they come (compressed), with the coding given by
// `sourceFormatHint`. Encoding (made with WriterOutputSettings): image samples (video) or PCM
// samples (audio) are queued and encoded on the input's encoder thread; the queue holds at most
// kVideoQueueCapacity pictures or kAudioQueueCapacity sound buffers, and while it is full the
// input is not ready for more. An encoder failure becomes the writer's sticky error().
// Thread-safe.
class AssetWriterInput {
 public:
  static constexpr size_t kVideoQueueCapacity = 6;
  static constexpr size_t kAudioQueueCapacity = 48;

  AssetWriterInput(MediaType mediaType, std::shared_ptr<const FormatDescription> sourceFormatHint);
  AssetWriterInput(MediaType mediaType, WriterOutputSettings outputSettings);
  ~AssetWriterInput();
  AssetWriterInput(const AssetWriterInput&) = delete;
  AssetWriterInput& operator=(const AssetWriterInput&) = delete;

  MediaType mediaType() const noexcept { return mediaType_; }
  const std::shared_ptr<const FormatDescription>& sourceFormatHint() const { return format_; }
  const std::optional<WriterOutputSettings>& outputSettings() const { return outputSettings_; }
  bool isEncoding() const { return outputSettings_.has_value(); }

  // The source delivers samples as they happen and cannot wait (a capture): readiness then
  // follows the encoder queue alone. Informational for encoding inputs, which always behave so.
  void setExpectsMediaDataInRealTime(bool realTime);
  bool expectsMediaDataInRealTime() const;
  // The track's timescale (0, the default: the writer's choice). A copy keeps the source
  // track's, so that every sample keeps its exact time. REQUIRES: before the input is added.
  void setMediaTimeScale(int32_t timescale);
  int32_t mediaTimeScale() const;
  // Video: the display matrix written as the track's matrix (identity by default). The picture
  // itself is not turned. REQUIRES: before the input is added.
  void setTransform(const AffineTransform& transform);
  AffineTransform transform() const;
  // Testing: runs on the encoder thread before each queued sample is encoded (to slow the
  // encoder down on purpose). REQUIRES: before the first append.
  void setEncoderHookForTesting(std::function<void()> hook);

  // True while the writer is writing, this input is not finished, and it is not more than a
  // second ahead of the other unfinished inputs (which keeps the interleaving memory bounded).
  bool isReadyForMoreMediaData() const;
  // Encoding inputs: true while writing, not finished, and the encoder queue has room.
  // Calls `block` on a thread of its own named `queueLabel` whenever the input is ready, until
  // the input is marked finished or the writer stops, and then once more, so that the block can
  // notice either and end. Once per input.
  void requestMediaDataWhenReady(std::string queueLabel, std::function<void()> block);
  // False when the sample is refused (the writer is not writing, the input is finished, an
  // encoding input's queue is full or the sample is not of its kind, or the muxer or encoder
  // failed; the writer's error() then says why). An encoding input returns once the sample is
  // queued.
  bool append(const SampleBuffer& sample);
  // An encoding input then encodes what is queued, drains its encoder and stops its thread.
  void markAsFinished();
  bool isFinished() const;

 private:
  friend class AssetWriter;
  void attach(AssetWriter* writer, int streamIndex);
  void wake();
  // Encoding inputs: opens the encoder (called by AssetWriter::addInput); starts the thread.
  void openEncoder(bool globalHeader);
  const detail::Encoder* encoder() const { return encoder_.get(); }
  void startEncoderThread();
  void encoderLoop();
  void encodeOne(const SampleBuffer& sample, bool final);
  void joinEncoder();

  const MediaType mediaType_;
  const std::shared_ptr<const FormatDescription> format_;
  AssetWriter* writer_ = nullptr;  // set once by AssetWriter::addInput; the writer outlives us
  int streamIndex_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;  // guarded by mutex_
  uint64_t wakeups_ = 0;   // guarded by mutex_
  std::thread pullThread_;
  bool realTime_ = false;       // guarded by mutex_
  int32_t mediaTimeScale_ = 0;  // guarded by mutex_
  AffineTransform transform_;   // guarded by mutex_

  // Encoding inputs.
  const std::optional<WriterOutputSettings> outputSettings_;
  std::unique_ptr<detail::Encoder> encoder_;  // used by the encoder thread only once started
  std::deque<SampleBuffer> queue_;            // guarded by mutex_
  std::function<void()> encoderHook_;
  std::thread encoderThread_;
  // Encoder thread state.
  std::optional<SampleBuffer> pending_;  // held back until its duration is known
  int64_t lastPts_ = 0;
  bool havePts_ = false;
  int64_t lastKeyPts_ = 0;
  bool haveKey_ = false;
  int64_t audioNext_ = 0;  // next sample position of the sound timeline (output rate)
  bool audioStarted_ = false;
};

}  // namespace platform::media
