// QueuedCompressionSession: the part every compression session shares: its buffer pool, and the
// session thread that codes the queued pictures one by one and runs the output callback. Internal.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/CompressionSession.h"

namespace platform::media::detail {

class QueuedCompressionSession : public CompressionSession {
 public:
  struct Picture {
    std::shared_ptr<PixelBuffer> image;
    MediaTime presentationTime;
    MediaTime duration;
    bool forceKeyFrame = false;
    uint64_t reference = 0;
  };

  std::shared_ptr<PixelBufferPool> pixelBufferPool() override { return pool_; }
  int32_t encodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                      MediaTime duration, bool forceKeyFrame, uint64_t reference) override;
  int32_t completeFrames() override;
  void invalidate() override;

 protected:
  QueuedCompressionSession(const CompressionSessionSpec& spec, OutputCallback output);
  // Subclasses call invalidate() in their destructor, before their own members go.
  ~QueuedCompressionSession() override;

  // Starts the session thread; once prepared. False when the system does not start it.
  bool startThread();
  // Called with the pool's absence, for sessions that have none.
  void dropPool() { pool_.reset(); }
  // On the session thread: codes one picture, running the callback for what comes out.
  virtual void code(Picture& picture) = 0;
  // On the session thread, at completeFrames(): hands out whatever the coder still holds.
  virtual void drainHeld() {}
  // A status that encodeFrame() returns before queuing (0 to queue the picture).
  virtual int32_t admit(const Picture& picture) {
    (void)picture;
    return kCompressionOk;
  }

  const CompressionSessionSpec spec_;
  const OutputCallback output_;

 private:
  void run();

  std::shared_ptr<PixelBufferPool> pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Picture> queue_;  // guarded by mutex_
  bool coding_ = false;        // guarded by mutex_: the thread holds a picture or drains
  bool drainWanted_ = false;   // guarded by mutex_
  bool stop_ = false;          // guarded by mutex_
  bool invalidated_ = false;   // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform::media::detail
