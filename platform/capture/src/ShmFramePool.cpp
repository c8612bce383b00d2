/*
 * Lends frames whose memory this process shares with the X server. A loan takes the most recently
 * returned segment, or attaches a new one, and wraps it in a buffer whose release puts the slot
 * back on the free list. The pool's slots belong to the capture thread; the mutex-guarded free
 * list is the part that other threads reach when they drop a frame.
 */
#include "ShmFramePool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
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

namespace {
// Segments nobody holds that are kept for the next frames.
constexpr std::size_t kSpareSegments = 1;
}  // namespace

ShmFramePool::~ShmFramePool() {
  for (const Segment& segment : segments_) {
    // Lent segments are detached from the server too; their holders keep this process's mapping
    // alive.
    if (segment.mapping) xcb_shm_detach(connection_, segment.id);
  }
  xcb_flush(connection_);
}

std::size_t ShmFramePool::attached() const {
  return static_cast<std::size_t>(std::count_if(
      segments_.begin(), segments_.end(), [](const Segment& s) { return s.mapping != nullptr; }));
}

void ShmFramePool::letGo(std::size_t slot) {
  // The request needs the id, so it is made before the slot is cleared.
  xcb_shm_detach(connection_, segments_[slot].id);
  segments_[slot] = {};
}

std::optional<std::size_t> ShmFramePool::attachOne() {
  // Widened before multiplying so that int cannot overflow: 1920 x 1080 gives 8294400 bytes.
  const std::size_t bytes = std::size_t(width_) * std::size_t(height_) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* address = shmat(id, nullptr, 0);
  // Linux still lets the server attach by id while our mapping exists.
  shmctl(id, IPC_RMID, nullptr);  // goes away once both sides detach
  if (address == reinterpret_cast<void*>(-1)) return std::nullopt;
  auto mapping = std::make_shared<Mapping>();
  mapping->data = static_cast<std::uint8_t*>(address);
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  // Waits for the server's answer. On refusal the Mapping destructor unmaps, which frees the
  // segment.
  Reply<xcb_generic_error_t> error(xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment, std::uint32_t(id), 0)));
  if (error) return std::nullopt;
  // Emptied slots are reused and none is erased, so the indexes held by lent frames stay valid.
  std::size_t slot = 0;
  while (slot < segments_.size() && segments_[slot].mapping) ++slot;
  if (slot == segments_.size()) segments_.emplace_back();
  segments_[slot] = {std::move(mapping), segment};
  return slot;
}

std::optional<ShmFramePool::Frame> ShmFramePool::lend() {
  std::optional<std::size_t> index;
  std::vector<std::size_t> spare;
  {
    std::lock_guard lock(free_->mutex);
    if (!free_->indexes.empty()) {
      index = free_->indexes.back();
      free_->indexes.pop_back();
    }
    // The longest unused go first.
    while (free_->indexes.size() > kSpareSegments) {
      // With indexes 0, 2, 1 in the list, 1 is lent, 0 is let go and 2 stays.
      spare.push_back(free_->indexes.front());
      free_->indexes.erase(free_->indexes.begin());
    }
  }
  for (std::size_t slot : spare) letGo(slot);
  if (!index) {
    if (attached() >= maxSegments_) return std::nullopt;
    index = attachOne();
    if (!index) {
      // Stops later calls from asking again; with nothing attached, each later call returns none.
      maxSegments_ = attached();
      return std::nullopt;
    }
  }
  // Taken after attachOne, which may reallocate segments_.
  const Segment& segment = segments_[*index];
  // The keeper holds the mapping and gives the segment back when the buffer goes.
  std::shared_ptr<const void> keeper(
      segment.mapping.get(), [mapping = segment.mapping, free = free_, i = *index](const void*) {
        // Touches only what the deleter itself owns, so it also works after the pool is gone.
        std::lock_guard lock(free->mutex);
        free->indexes.push_back(i);
      });
  auto buffer = std::make_shared<media::PixelBuffer>(width_, height_, width_ * 4,
                                                     segment.mapping->data, std::move(keeper));
  return Frame{segment.id, std::move(buffer)};
}

}  // namespace platform::capture::detail
