/*
 * Builds and reads a media sample that holds a compressed packet, an image or interleaved float
 * audio, together with its timing. The factory functions fill in the fields for one kind, and the
 * accessors tell the kinds apart by which fields are set. Copies share the payload and the
 * attachments, so copying is cheap, and withAttachment() therefore changes a new map instead of
 * the shared one.
 */
#include "platform/media/SampleBuffer.h"

#include "LibAv.h"

namespace platform::media {

struct SampleBuffer::Payload {
  detail::PacketPtr packet;
  std::vector<float> samples;
};

SampleBuffer SampleBuffer::compressed(AVPacket* packet,
                                      std::shared_ptr<const FormatDescription> format,
                                      MediaTime presentationTime, MediaTime decodeTime,
                                      MediaTime duration, bool isSync) {
  auto payload = std::make_shared<Payload>();
  payload->packet.reset(packet);
  SampleBuffer s;
  s.payload_ = std::move(payload);
  s.format_ = std::move(format);
  s.pts_ = presentationTime;
  s.dts_ = decodeTime;
  s.duration_ = duration;
  s.isSync_ = isSync;
  return s;
}

SampleBuffer SampleBuffer::image(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                                 MediaTime duration) {
  SampleBuffer s;
  s.image_ = std::move(image);
  s.pts_ = presentationTime;
  // An image is already decoded, so its decode time equals its presentation time and it counts as
  // a sync sample.
  s.dts_ = presentationTime;
  s.duration_ = duration;
  s.isSync_ = true;
  return s;
}

SampleBuffer SampleBuffer::audio(std::vector<float> samples, int channelCount, int sampleRate,
                                 MediaTime presentationTime) {
  auto payload = std::make_shared<Payload>();
  payload->samples = std::move(samples);
  SampleBuffer s;
  // A count below 1 becomes 1, which keeps the divisions valid and lets channels_ > 0 mark a
  // sample as audio.
  s.channels_ = channelCount > 0 ? channelCount : 1;
  s.sampleRate_ = sampleRate;
  s.pts_ = presentationTime;
  s.dts_ = presentationTime;
  // One frame is one value per channel: 2048 floats in 2 channels are 1024 frames, so at 48000 Hz
  // the duration is 1024/48000. The size is read before the payload is moved away below.
  int64_t frames = static_cast<int64_t>(payload->samples.size()) / s.channels_;
  s.duration_ = sampleRate > 0 ? MediaTime(frames, sampleRate) : MediaTime::invalid();
  s.isSync_ = true;
  s.payload_ = std::move(payload);
  return s;
}

int64_t SampleBuffer::numSamples() const {
  if (channels_ > 0 && payload_) return static_cast<int64_t>(payload_->samples.size()) / channels_;
  // A packet or an image counts as one sample, and a buffer with neither as none.
  return (image_ || (payload_ && payload_->packet)) ? 1 : 0;
}

const AVPacket* SampleBuffer::packet() const { return payload_ ? payload_->packet.get() : nullptr; }

const float* SampleBuffer::audioData() const {
  return payload_ && channels_ > 0 ? payload_->samples.data() : nullptr;
}

size_t SampleBuffer::audioSampleCount() const {
  return payload_ && channels_ > 0 ? payload_->samples.size() : 0;
}

}  // namespace platform::media

namespace platform::media {

SampleBuffer SampleBuffer::withAttachment(const std::string& key,
                                          SampleAttachmentValue value) const {
  // The map is copied before the change, so samples that share the old one do not see the new key.
  // An existing key gets the new value.
  auto attachments = attachments_ ? std::make_shared<SampleAttachments>(*attachments_)
                                  : std::make_shared<SampleAttachments>();
  (*attachments)[key] = std::move(value);
  SampleBuffer copy = *this;
  copy.attachments_ = std::move(attachments);
  return copy;
}

const SampleAttachments& SampleBuffer::attachments() const {
  // Static, so that the returned reference stays valid for a sample without attachments.
  static const SampleAttachments kNone;
  return attachments_ ? *attachments_ : kNone;
}

const SampleAttachmentValue* SampleBuffer::attachment(const std::string& key) const {
  if (!attachments_) return nullptr;
  auto found = attachments_->find(key);
  // The pointer leads into the shared map and is good only while some sample still holds that map.
  return found == attachments_->end() ? nullptr : &found->second;
}

}  // namespace platform::media
