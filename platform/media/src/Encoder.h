// Encoder: one libavcodec encoder opened from output settings, with the picture scaling or sound
// resampling in front of it. Internal to the writer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "LibAv.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/WriterOutputSettings.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

namespace platform::media::detail {

// Checks whether `settings` can be encoded: known codec with its encoder present, media type,
// sizes, and every compression property known, of the right type and in range. On false,
// `why` (may be null) says what failed.
bool validateOutputSettings(const WriterOutputSettings& settings, std::string* why);

// Not thread-safe: one encoder thread uses it.
class Encoder {
 public:
  using PacketSink = std::function<void(AVPacket*)>;

  // Throws PlatformError when the settings do not validate or the encoder does not open.
  // `globalHeader`: parameter sets in the track header (MP4), not in the stream.
  Encoder(const WriterOutputSettings& settings, bool globalHeader);
  ~Encoder();

  AVCodecContext* context() const { return context_.get(); }
  AVRational timeBase() const { return context_->time_base; }
  MediaType mediaType() const { return settings_.mediaType; }
  // Seconds between forced key frames (0: none).
  double keyFrameIntervalSeconds() const { return keyFrameIntervalSeconds_; }

  // Video: encodes one image at `pts` (in timeBase()) lasting `duration` ticks. An image in the
  // encoder's own layout may be held (never written) until the codec has taken it in.
  void encodeImage(const std::shared_ptr<const PixelBuffer>& image, int64_t pts, int64_t duration,
                   bool forceKeyFrame, const PacketSink& sink);
  // Video: whether pictures sent in have not come out as packets yet (look-ahead, frame
  // threads, reordering).
  bool holdsPictures() const { return !durations_.empty(); }
  // Audio: adds interleaved float frames; the first call sets the timeline start `pts` (in
  // samples of the output rate); encodes every full frame.
  void addAudio(const float* interleaved, int frames, int channels, int sampleRate,
                const PacketSink& sink);
  void setAudioStart(int64_t pts) { audioNextPts_ = pts; }
  int64_t audioSamplesQueued() const;
  // Drains: the audio remainder (padded), then the encoder's delayed packets.
  void flush(const PacketSink& sink);

 private:
  void send(AVFrame* frame, const PacketSink& sink);
  void encodeAudioFrames(bool final, const PacketSink& sink);

  WriterOutputSettings settings_;
  CodecContextPtr context_;
  FramePtr frame_;
  SwsPtr sws_;
  int swsSourceFormat_ = -1;
  int swsSourceWidth_ = 0;
  int swsSourceHeight_ = 0;
  SwrPtr swr_;
  int swrSourceRate_ = 0;
  int swrSourceChannels_ = 0;
  AVAudioFifo* fifo_ = nullptr;
  int64_t audioNextPts_ = 0;
  double keyFrameIntervalSeconds_ = 0;
  std::map<int64_t, int64_t> durations_;  // video: pts -> duration of the frames in flight
};

}  // namespace platform::media::detail
