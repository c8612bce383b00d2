#include "ShmFramePool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <mutex>

#include "XcbConnection.h"

namespace platform::capture::detail {

// This process's mapping of one segment.
struct ShmFramePool::Mapping {
  std::uint8_t* data = nullptr;
  ~Mapping() {
    if (data != nullptr) shmdt(data);
  }
};

// Indexes of the segments whose frames nobody holds.
struct ShmFramePool::FreeList {
  std::mutex mutex;
  std::vector<std::size_t> indexes;  // guarded by mutex
};

ShmFramePool::ShmFramePool(xcb_connection_t* connection, int width, int height,
                           std::size_t maxSegments)
    : connection_(connection),
      width_(width),
      height_(height),
      maxSegments_(maxSegments),
      free_(std::make_shared<FreeList>()) {}

ShmFramePool::~ShmFramePool() {
  for (const Segment& segment : segments_) xcb_shm_detach(connection_, segment.id);
  xcb_flush(connection_);
}

bool ShmFramePool::attachOne() {
  const std::size_t bytes = std::size_t(width_) * std::size_t(height_) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  shmctl(id, IPC_RMID, nullptr);  // goes away once both sides detach
  if (address == reinterpret_cast<void*>(-1)) return false;
  auto mapping = std::make_shared<Mapping>();
  mapping->data = static_cast<std::uint8_t*>(address);
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  Reply<xcb_generic_error_t> error(xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment, std::uint32_t(id), 0)));
  if (error) return false;
  segments_.push_back({std::move(mapping), segment});
  return true;
}

std::optional<ShmFramePool::Frame> ShmFramePool::lend() {
  std::optional<std::size_t> index;
  {
    std::lock_guard lock(free_->mutex);
    if (!free_->indexes.empty()) {
      index = free_->indexes.back();
      free_->indexes.pop_back();
    }
  }
  if (!index) {
    if (segments_.size() >= maxSegments_) return std::nullopt;
    if (!attachOne()) {
      maxSegments_ = segments_.size();
      return std::nullopt;
    }
    index = segments_.size() - 1;
  }
  const Segment& segment = segments_[*index];
  // The keeper holds the mapping and gives the segment back when the buffer goes.
  std::shared_ptr<const void> keeper(
      segment.mapping.get(), [mapping = segment.mapping, free = free_, i = *index](const void*) {
        std::lock_guard lock(free->mutex);
        free->indexes.push_back(i);
      });
  auto buffer = std::make_shared<media::PixelBuffer>(width_, height_, width_ * 4,
                                                     segment.mapping->data, std::move(keeper));
  return Frame{segment.id, std::move(buffer)};
}

}  // namespace platform::capture::detail
