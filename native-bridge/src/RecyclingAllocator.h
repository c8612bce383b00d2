// RecyclingAllocator: an allocator for objects made on one thread and freed on another, that
// keeps the freed blocks for the next objects instead of handing them back to malloc.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include <native_bridge/BriefLock.h>

namespace native_bridge {

// A call's job is made on the reading thread (the Node thread in process) and freed on a worker.
// malloc keeps a freed block in the freeing thread's cache, so the reading thread never finds
// one of its own and takes every job from its arena's slow path, against the workers' frees,
// at times growing and shrinking the heap in page faults. The blocks of one type go to a shared
// list instead (up to kKeptBlocks of them) and the next allocation of that type takes one back.
//
//   auto job = std::allocate_shared<Job>(RecyclingAllocator<Job>(), ...);
//
// Threads: any; one brief lock per type guards its list.
template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer sees a use after free only in blocks that go back to malloc.
  static constexpr std::size_t kKeptBlocks = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr std::size_t kKeptBlocks = 0;
#else
  static constexpr std::size_t kKeptBlocks = 1024;
#endif
#else
  static constexpr std::size_t kKeptBlocks = 1024;
#endif

  RecyclingAllocator() = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count == 1) {
      Blocks& blocks = kept();
      BriefLockGuard lock(blocks.mutex);
      if (!blocks.free.empty()) {
        void* block = blocks.free.back();
        blocks.free.pop_back();
        return static_cast<T*>(block);
      }
    }
    return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignof(T))));
  }

  void deallocate(T* pointer, std::size_t count) noexcept {
    if (count == 1) {
      Blocks& blocks = kept();
      BriefLockGuard lock(blocks.mutex);
      if (blocks.free.size() < kKeptBlocks) {
        blocks.free.push_back(pointer);  // capacity reserved: never allocates
        return;
      }
    }
    ::operator delete(pointer, std::align_val_t(alignof(T)));
  }

  template <class U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }

 private:
  struct Blocks {
    Blocks() { free.reserve(kKeptBlocks); }
    std::mutex mutex;
    std::vector<void*> free;  // guarded by mutex
  };
  // Never destroyed: blocks may be freed by threads that outlive static destruction.
  static Blocks& kept() {
    static Blocks* blocks = new Blocks();
    return *blocks;
  }
};

}  // namespace native_bridge
