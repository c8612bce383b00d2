// DecodingSession: a decoder of our own for one coding, turning one compressed sample at a time
// into a video-range NV12 image, synchronously.
#pragma once

#include <memory>

#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

// Frame threads are off and the decoder runs with low delay, so a picture comes out of the
// sample that carries it, in decoding order; streams that reorder pictures need another reader.
// Threads: one thread at a time.
//
//   auto session = DecodingSession::make(sample.formatDescription());
//   if (session && session->canAccept(*next.formatDescription())) image = session->decode(next);
class DecodingSession {
 public:
  // None when no decoder fits the coding or it cannot be opened.
  static std::unique_ptr<DecodingSession> make(std::shared_ptr<const FormatDescription> format);
  ~DecodingSession();
  DecodingSession(const DecodingSession&) = delete;
  DecodingSession& operator=(const DecodingSession&) = delete;

  // Whether samples of `format` decode in this session: the same codec, size and parameters.
  bool canAccept(const FormatDescription& format) const;
  // The picture of one sample (yuv420BiPlanarVideoRange at the decoded size), or nullptr when
  // the sample gave none or failed to decode.
  std::shared_ptr<PixelBuffer> decode(const SampleBuffer& sample);

 private:
  struct State;
  explicit DecodingSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::media
