// DecompressionSession: an asynchronous decoder of one video coding (libavcodec with frame
// threads) whose pictures land on shared surfaces from a recycling pool, each handed with its
// presentation time to an output handler on the session's own threads.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <platform/surface/Surface.h>

#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace platform::media {

// decode(), waitForAsynchronousFrames(), finishStream() and invalidate() from one thread at a
// time; heldPresentationTimes() from that thread too. The handler runs on the session's output
// threads; it must not call back into the session. With one output thread it sees one picture at
// a time, in the order the decoder gives them out; with several, pictures are put on their
// surfaces side by side and may reach the handler at the same time and out of that order (each
// still once). A picture's surface returns to the pool when the last holder lets it go.
//
//   auto session = DecompressionSession::make(format, OutputFormat::kNv12VideoRange, 0,
//       [](std::shared_ptr<const Surface> picture, MediaTime pts) { land(picture, pts); });
//   for (auto& sample : samples) session->decode(sample);
//   session->finishStream();  // every picture has been through the handler
class DecompressionSession {
 public:
  enum class OutputFormat {
    kNv12VideoRange = 1,  // '420v', the decoder's own samples when it decodes 8-bit 4:2:0
    kBgra,                // 'BGRA' through libswscale, from the picture's own range
  };
  // A picture on its surface, or nullptr for a picture the decoder gave out that could not be
  // put on one.
  using OutputHandler =
      std::function<void(std::shared_ptr<const platform::surface::Surface>, MediaTime)>;
  // Told on the feeding thread when the decoder gives out a picture, before it goes to the
  // output threads.
  using DecodedHandler = std::function<void(MediaTime)>;

  // `threadCount` 0 lets libavcodec choose; 1 decodes without frame threads. `outputThreadCount`
  // (at least 1) threads put pictures on surfaces and call the handler. Throws PlatformError
  // (domain "ffmpeg" with the libav status, or "media" when no decoder fits).
  static std::unique_ptr<DecompressionSession> make(std::shared_ptr<const FormatDescription> format,
                                                    OutputFormat outputFormat, int threadCount,
                                                    OutputHandler handler,
                                                    DecodedHandler onDecoded = nullptr,
                                                    int outputThreadCount = 1);
  ~DecompressionSession();
  DecompressionSession(const DecompressionSession&) = delete;
  DecompressionSession& operator=(const DecompressionSession&) = delete;

  // Submits one compressed sample without waiting for its picture. A sample the decoder refuses
  // gives no picture and is not held.
  void decode(const SampleBuffer& sample);
  // Returns once every picture the decoder has given out so far has been through the handler,
  // without feeding more; pictures the decoder still holds (reordering, frame threads) stay.
  void waitForAsynchronousFrames();
  // Takes the pictures the decoder gives out now, without feeding more and without waiting for
  // the output thread (onDecoded has been told of each when it returns).
  void takeAvailableFrames();
  // Ends the stream: the decoder gives out every picture it holds, each goes through the
  // handler, and the decoder is ready for a new stream that starts at a sync sample.
  void finishStream();
  // The presentation times of samples fed since the stream began whose pictures have not come
  // out yet.
  std::vector<MediaTime> heldPresentationTimes() const;
  // Lets the pictures already given out through the handler, drops those the decoder still
  // holds and ends the output threads; later calls do nothing.
  void invalidate();

 private:
  struct State;
  explicit DecompressionSession(std::unique_ptr<State> state);
  void receiveAvailable();
  std::unique_ptr<State> state_;
};

}  // namespace platform::media
