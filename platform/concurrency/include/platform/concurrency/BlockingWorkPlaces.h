// BlockingWorkPlaces: how many threads of the process do blocking work at once; the rest wait in
// line.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::concurrency {

// A place stands for one thread that does blocking work (decoding, reading a whole file). At
// most capacity() places are held at once; whoever asks while none is free waits in line, in
// order of arrival, and holds no thread while it waits when it asks with request(). A thread
// that waits (acquire()) goes ahead of those requests: it is blocking work inside a call that
// is not itself blocking work, which would otherwise wait behind a whole burst. Work that
// runs threads of its own (a frame-threaded decoder) counts them in with SpareBlockingPlaces.
// The process's places (shared()) are at least 4 and two for each core the process may run on:
// enough to keep every core busy while some of the work waits on the disk, few enough that a
// burst of calls cannot start a thread and a decoder each at once.
//
// Threads: any.
//
//   auto place = BlockingWorkPlaces::shared().acquire();  // waits in line
//   place.occupy([&] { decode(); });  // runBlockingWork in decode() runs here, in this place
class BlockingWorkPlaces {
 public:
  class Request;

  // One held place, given back when it is destroyed (to the first in line). Move-only.
  class Place {
   public:
    Place() = default;  // holds none
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&& other) noexcept;
    ~Place() { giveBack(); }

    explicit operator bool() const noexcept { return owner_ != nullptr; }

    // Runs `body` with this as the calling thread's place: runBlockingWork called meanwhile on
    // this thread runs its work at once, here, and SpareBlockingPlaces takes from this place's
    // owner. The place stays held afterwards.
    template <class F>
    decltype(auto) occupy(F&& body);

   private:
    friend class BlockingWorkPlaces;
    friend class SpareBlockingPlaces;
    explicit Place(BlockingWorkPlaces* owner) : owner_(owner) {}
    void giveBack() noexcept;

    BlockingWorkPlaces* owner_ = nullptr;
  };

  // The process's places: defaultCapacity() of them.
  static BlockingWorkPlaces& shared();
  // max(4, 2 × the cores this process may run on).
  static std::size_t defaultCapacity();

  // REQUIRES: capacity >= 1.
  explicit BlockingWorkPlaces(std::size_t capacity) : capacity_(capacity) {}
  BlockingWorkPlaces(const BlockingWorkPlaces&) = delete;
  BlockingWorkPlaces& operator=(const BlockingWorkPlaces&) = delete;

  // Asks for a place without waiting for it: `granted` gets it once one is free and every
  // earlier request has had its own; at once, on this thread, when one is free and nobody
  // waits, otherwise later, on the thread that gives one back. `granted` runs outside every
  // lock of this class and must not throw. The request can be taken back with withdraw().
  std::shared_ptr<Request> request(std::function<void(Place)> granted);
  // Takes a request out of the line: true when it was still waiting (its `granted` then never
  // runs and is dropped here), false once it was granted or withdrawn.
  bool withdraw(const std::shared_ptr<Request>& request);

  // Waits for a place, ahead of the requests of request() (they hold no thread; this does) and
  // behind the earlier acquire()s. Throws CancellationError when the current task is cancelled
  // before one is granted; a place free at once is taken even by a cancelled task.
  Place acquire();

  std::size_t capacity() const noexcept { return capacity_; }
  // Places held now, spares included.
  std::size_t inUse() const;
  // Requests in line now.
  std::size_t waiting() const;

 private:
  friend class SpareBlockingPlaces;
  std::shared_ptr<Request> enqueue(std::function<void(Place)> granted,
                                   std::deque<std::shared_ptr<Request>>& line);
  void dropWithdrawnAtFrontLocked();
  // Takes up to `wanted` free places while nobody waits; gives how many.
  std::size_t takeSpare(std::size_t wanted);
  // Gives `count` places back and grants what they let in.
  void giveBack(std::size_t count) noexcept;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t inUse_ = 0;    // guarded by mutex_
  std::size_t waiting_ = 0;  // guarded by mutex_: the requests of both lines still waiting
  // Guarded by mutex_, oldest first; a withdrawn request stays until it comes to the front. The
  // threads waiting in acquire() are served before the requests without a thread.
  std::deque<std::shared_ptr<Request>> threads_;
  std::deque<std::shared_ptr<Request>> line_;
};

// Places for the threads that blocking work runs of its own (a frame-threaded decoder's), taken
// for as long as it lives from the places free while nobody waits, beside the place of the work
// that the calling thread does. A lone call gets as many threads as the machine can run; calls of
// a burst get none, and run side by side on one thread each instead. Outside blocking work it
// takes none. Not shared between threads.
//
//   SpareBlockingPlaces spare(15);
//   decoder.setThreadCount(1 + spare.count());  // the decoder closes before `spare` goes
class SpareBlockingPlaces {
 public:
  explicit SpareBlockingPlaces(std::size_t wanted);
  ~SpareBlockingPlaces();
  SpareBlockingPlaces(const SpareBlockingPlaces&) = delete;
  SpareBlockingPlaces& operator=(const SpareBlockingPlaces&) = delete;

  std::size_t count() const noexcept { return count_; }

 private:
  BlockingWorkPlaces* owner_ = nullptr;
  std::size_t count_ = 0;
};

namespace detail {
// The place the calling thread occupies (Place::occupy), or null.
BlockingWorkPlaces::Place* occupiedPlace() noexcept;
// Makes `place` the calling thread's place until destroyed.
class OccupiedPlaceScope {
 public:
  explicit OccupiedPlaceScope(BlockingWorkPlaces::Place* place) noexcept;
  ~OccupiedPlaceScope();
  OccupiedPlaceScope(const OccupiedPlaceScope&) = delete;
  OccupiedPlaceScope& operator=(const OccupiedPlaceScope&) = delete;

 private:
  BlockingWorkPlaces::Place* saved_;
};
}  // namespace detail

template <class F>
decltype(auto) BlockingWorkPlaces::Place::occupy(F&& body) {
  detail::OccupiedPlaceScope scope(this);
  return std::forward<F>(body)();
}

}  // namespace platform::concurrency
