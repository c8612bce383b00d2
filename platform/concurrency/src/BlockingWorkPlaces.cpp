#include <platform/concurrency/BlockingWorkPlaces.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <vector>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/Parallelism.h>

namespace platform::concurrency {

class BlockingWorkPlaces::Request {
 public:
  explicit Request(std::function<void(Place)> granted) : granted_(std::move(granted)) {}

 private:
  friend class BlockingWorkPlaces;
  std::function<void(Place)> granted_;  // guarded by the owner's lock while waiting
  bool waiting_ = true;                 // guarded by the owner's lock
};

namespace {
thread_local BlockingWorkPlaces::Place* tOccupied = nullptr;
}  // namespace

namespace detail {

BlockingWorkPlaces::Place* occupiedPlace() noexcept { return tOccupied; }

OccupiedPlaceScope::OccupiedPlaceScope(BlockingWorkPlaces::Place* place) noexcept
    : saved_(std::exchange(tOccupied, place)) {}

OccupiedPlaceScope::~OccupiedPlaceScope() { tOccupied = saved_; }

}  // namespace detail

BlockingWorkPlaces::Place& BlockingWorkPlaces::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    giveBack();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void BlockingWorkPlaces::Place::giveBack() noexcept {
  if (BlockingWorkPlaces* owner = std::exchange(owner_, nullptr)) owner->giveBack(1);
}

BlockingWorkPlaces& BlockingWorkPlaces::shared() {
  // Never destroyed: places may be given back by threads that outlive main.
  static BlockingWorkPlaces* places = new BlockingWorkPlaces(defaultCapacity());
  return *places;
}

std::size_t BlockingWorkPlaces::defaultCapacity() {
  return std::max<std::size_t>(4, 2 * usableParallelism());
}

std::shared_ptr<BlockingWorkPlaces::Request> BlockingWorkPlaces::request(
    std::function<void(Place)> granted) {
  return enqueue(std::move(granted), line_);
}

std::shared_ptr<BlockingWorkPlaces::Request> BlockingWorkPlaces::enqueue(
    std::function<void(Place)> granted, std::deque<std::shared_ptr<Request>>& line) {
  auto request = std::make_shared<Request>(std::move(granted));
  {
    std::lock_guard lock(mutex_);
    if (waiting_ != 0 || inUse_ >= capacity_) {
      line.push_back(request);
      ++waiting_;
      return request;
    }
    ++inUse_;
    request->waiting_ = false;
  }
  std::function<void(Place)> run = std::move(request->granted_);
  run(Place(this));
  return request;
}

bool BlockingWorkPlaces::withdraw(const std::shared_ptr<Request>& request) {
  std::function<void(Place)> dropped;  // its captures go outside the lock
  std::lock_guard lock(mutex_);
  if (!request->waiting_) return false;
  request->waiting_ = false;
  --waiting_;
  dropped = std::move(request->granted_);
  dropWithdrawnAtFrontLocked();
  return true;
}

void BlockingWorkPlaces::dropWithdrawnAtFrontLocked() {
  // Withdrawn requests at the front leave a line at once; the others when they reach it.
  for (auto* line : {&threads_, &line_}) {
    while (!line->empty() && !line->front()->waiting_) line->pop_front();
  }
}

BlockingWorkPlaces::Place BlockingWorkPlaces::acquire() {
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any granted;
    std::optional<Place> place;
  };
  auto slot = std::make_shared<Slot>();
  // Ahead of the requests without a thread: this one holds a thread while it waits, and it is
  // how blocking work inside a light call (one that is no blocking method) asks, which waits for
  // a place to free, not behind a burst of blocking calls.
  auto request = enqueue(
      [slot](Place place) {
        {
          std::lock_guard lock(slot->mutex);
          slot->place.emplace(std::move(place));
        }
        slot->granted.notify_all();
      },
      threads_);
  std::unique_lock lock(slot->mutex);
  slot->granted.wait(lock, currentStopToken(), [&] { return slot->place.has_value(); });
  if (!slot->place) {
    lock.unlock();
    if (withdraw(request)) throw CancellationError();
    // Granted while the cancellation came: it is on its way.
    lock.lock();
    slot->granted.wait(lock, [&] { return slot->place.has_value(); });
  }
  return std::move(*slot->place);
}

std::size_t BlockingWorkPlaces::inUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

std::size_t BlockingWorkPlaces::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t BlockingWorkPlaces::takeSpare(std::size_t wanted) {
  std::lock_guard lock(mutex_);
  if (waiting_ != 0 || inUse_ >= capacity_) return 0;
  const std::size_t taken = std::min(wanted, capacity_ - inUse_);
  inUse_ += taken;
  return taken;
}

void BlockingWorkPlaces::giveBack(std::size_t count) noexcept {
  std::vector<std::function<void(Place)>> grants;
  {
    std::lock_guard lock(mutex_);
    inUse_ -= count;
    while (inUse_ < capacity_ && waiting_ != 0) {
      auto& line = threads_.empty() ? line_ : threads_;
      std::shared_ptr<Request> next = std::move(line.front());
      line.pop_front();
      if (!next->waiting_) continue;  // withdrawn
      next->waiting_ = false;
      --waiting_;
      ++inUse_;
      grants.push_back(std::move(next->granted_));
    }
    dropWithdrawnAtFrontLocked();
  }
  for (auto& granted : grants) {
    try {
      granted(Place(this));
    } catch (...) {
      // `granted` must not throw; the place it was given has gone back meanwhile.
    }
  }
}

SpareBlockingPlaces::SpareBlockingPlaces(std::size_t wanted) {
  BlockingWorkPlaces::Place* place = detail::occupiedPlace();
  if (place == nullptr || place->owner_ == nullptr || wanted == 0) return;
  count_ = place->owner_->takeSpare(wanted);
  if (count_ != 0) owner_ = place->owner_;
}

SpareBlockingPlaces::~SpareBlockingPlaces() {
  if (owner_ != nullptr) owner_->giveBack(count_);
}

}  // namespace platform::concurrency
