// SampleBuffer: one unit of media with its timing: a compressed sample (an undecoded packet), a
// decoded image, or a run of decoded audio frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleAttachments.h"

struct AVPacket;

namespace platform::media {

// Copies share their payload; the payload itself is never changed after the buffer is made, so
// buffers may travel between threads.
class SampleBuffer {
 public:
  // A compressed sample; takes ownership of `packet` (its timestamps are ignored in favour of
  // the given times). `format` describes the coding.
  static SampleBuffer compressed(AVPacket* packet, std::shared_ptr<const FormatDescription> format,
                                 MediaTime presentationTime, MediaTime decodeTime,
                                 MediaTime duration, bool isSync);
  static SampleBuffer image(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                            MediaTime duration);
  // Interleaved 32-bit float audio frames, `channelCount` samples per frame.
  static SampleBuffer audio(std::vector<float> samples, int channelCount, int sampleRate,
                            MediaTime presentationTime);

  // A copy sharing the payload, with one timing entry of its own.
  SampleBuffer withTiming(MediaTime presentationTime, MediaTime decodeTime,
                          MediaTime duration) const {
    SampleBuffer copy = *this;
    copy.pts_ = presentationTime;
    copy.dts_ = decodeTime;
    copy.duration_ = duration;
    return copy;
  }

  // A copy sharing the payload, described by `format` (compressed samples whose coding the other
  // description also covers) and with one timing entry of its own.
  SampleBuffer withFormat(std::shared_ptr<const FormatDescription> format,
                          MediaTime presentationTime, MediaTime decodeTime,
                          MediaTime duration) const {
    SampleBuffer copy = withTiming(presentationTime, decodeTime, duration);
    copy.format_ = std::move(format);
    return copy;
  }

  MediaTime presentationTimeStamp() const { return pts_; }
  MediaTime decodeTimeStamp() const { return dts_; }
  MediaTime duration() const { return duration_; }
  // The number of samples it holds: 1 for a packet or an image, the frame count for audio.
  int64_t numSamples() const;
  bool isSync() const { return isSync_; }

  // Compressed only (else nullptr / empty).
  const AVPacket* packet() const;
  const std::shared_ptr<const FormatDescription>& formatDescription() const { return format_; }
  // Decoded images only.
  const std::shared_ptr<PixelBuffer>& imageBuffer() const { return image_; }
  // Decoded audio only: contiguous interleaved floats, valid while any copy of this buffer lives.
  const float* audioData() const;
  size_t audioSampleCount() const;  // floats, all channels
  int audioChannelCount() const { return channels_; }
  int audioSampleRate() const { return sampleRate_; }

  // Attachments travel with every copy (withTiming keeps them).
  SampleBuffer withAttachment(const std::string& key, SampleAttachmentValue value) const;
  const SampleAttachments& attachments() const;
  // The value under `key`, or nullptr.
  const SampleAttachmentValue* attachment(const std::string& key) const;

 private:
  struct Payload;
  std::shared_ptr<const Payload> payload_;
  std::shared_ptr<const FormatDescription> format_;
  std::shared_ptr<PixelBuffer> image_;
  std::shared_ptr<const SampleAttachments> attachments_;
  MediaTime pts_;
  MediaTime dts_;
  MediaTime duration_;
  bool isSync_ = false;
  int channels_ = 0;
  int sampleRate_ = 0;
};

}  // namespace platform::media
