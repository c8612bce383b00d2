// ShmFramePool: shared-memory frames the X server writes into directly, lent out as BGRA
// PixelBuffers, so that a captured frame is not copied on its way out.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <platform/media/PixelBuffer.h>

namespace platform::capture::detail {

// A segment is lent again only once the last holder of its frame has let go. Of the segments
// nobody holds one is kept; the rest are let go, so that a burst of held frames
// leaves no memory behind. A segment's memory stays mapped while a frame of it is out, also
// past the pool. Used by the capture thread alone (frames may be let go of on any thread).
class ShmFramePool {
 public:
  // Frames of `width` x `height` BGRA pixels, rows of 4 * width bytes; at most `maxSegments`.
  ShmFramePool(xcb_connection_t* connection, int width, int height, std::size_t maxSegments);
  ~ShmFramePool();
  ShmFramePool(const ShmFramePool&) = delete;
  ShmFramePool& operator=(const ShmFramePool&) = delete;

  struct Frame {
    xcb_shm_seg_t segment;                       // for ShmGetImage at offset 0
    std::shared_ptr<media::PixelBuffer> buffer;  // its memory
  };
  // A free segment's frame, attaching a new segment when none is free and fewer than
  // `maxSegments` exist; none when all are out or the server refuses a new one (from then on
  // no more than those attached then are kept).
  std::optional<Frame> lend();

 private:
  struct Mapping;
  struct Segment {
    std::shared_ptr<Mapping> mapping;
    xcb_shm_seg_t id;
  };
  struct FreeList;

  std::size_t attached() const;
  // The slot of a newly attached segment, or none when the server refuses it.
  std::optional<std::size_t> attachOne();
  void letGo(std::size_t slot);

  xcb_connection_t* connection_;
  int width_;
  int height_;
  std::size_t maxSegments_;
  std::vector<Segment> segments_;  // by slot; a slot let go has no mapping
  std::shared_ptr<FreeList> free_;
};

}  // namespace platform::capture::detail
