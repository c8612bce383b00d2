#include "FaultGuard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>

namespace platform::surface::detail {

// One guarded range. The handler reads it without locks while its owner may free it and another
// guard take it: `version` is odd while the range changes, so that the handler never pairs one
// range's base with another's size and passes by a slot that changed while it was read.
struct GuardSlot {
  std::atomic<std::uint64_t> version{0};
  std::atomic<std::uintptr_t> base{0};  // 0 while free
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> faulted{false};
  GuardSlot* nextFree = nullptr;  // guarded by gSlotsMutex
};

namespace {

// The slots lie in chunks that are never freed, so that a handler running beside a new guard
// only ever meets chunks that are whole. A chunk is linked behind the last once every slot
// before it is taken.
constexpr std::size_t kSlotsPerChunk = 1024;
struct Chunk {
  GuardSlot slots[kSlotsPerChunk];
  std::atomic<Chunk*> next{nullptr};
};

Chunk gFirstChunk;
std::mutex gSlotsMutex;  // taking and freeing slots, linking chunks
// Guarded by gSlotsMutex: the last chunk, how many of its slots were ever taken, and the slots
// freed since (a list through nextFree).
Chunk* gLastChunk = &gFirstChunk;
std::size_t gTakenInLastChunk = 0;
GuardSlot* gFreeSlots = nullptr;
struct sigaction gPrevious = {};

// REQUIRES: gSlotsMutex held by the slot's owner.
void store(GuardSlot& slot, std::uintptr_t base, std::size_t bytes) {
  const std::uint64_t version = slot.version.load(std::memory_order_relaxed);
  slot.version.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.base.store(base, std::memory_order_relaxed);
  slot.bytes.store(bytes, std::memory_order_relaxed);
  slot.faulted.store(false, std::memory_order_relaxed);
  slot.version.store(version + 2, std::memory_order_release);
}

// Whether the slot guards `address` now; `base` and `bytes` are then its range.
bool guards(const GuardSlot& slot, std::uintptr_t address, std::uintptr_t& base,
            std::size_t& bytes) {
  const std::uint64_t version = slot.version.load(std::memory_order_acquire);
  if ((version & 1) != 0) return false;
  base = slot.base.load(std::memory_order_relaxed);
  bytes = slot.bytes.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (slot.version.load(std::memory_order_relaxed) != version) return false;
  return base != 0 && address >= base && address - base < bytes;
}

void onBusFault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  bool replaced = false;
  // Every guard of the range is marked (a look-up guards a header its mapping guards too).
  for (Chunk* chunk = &gFirstChunk; chunk != nullptr;
       chunk = chunk->next.load(std::memory_order_acquire)) {
    for (GuardSlot& slot : chunk->slots) {
      std::uintptr_t base = 0;
      std::size_t bytes = 0;
      if (!guards(slot, address, base, bytes)) continue;
      // Zero pages in place of the missing ones; the faulting access then completes.
      if (!replaced && mmap(reinterpret_cast<void*>(base), bytes, PROT_READ | PROT_WRITE,
                            MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
        break;
      }
      replaced = true;
      slot.faulted.store(true, std::memory_order_release);
    }
  }
  if (replaced) return;
  // Not ours: as the handler before would have had it.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signal, info, context);
  } else if (gPrevious.sa_handler == SIG_IGN) {
    return;
  } else if (gPrevious.sa_handler != SIG_DFL) {
    gPrevious.sa_handler(signal);
  } else {
    // The default action: the end of the process.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
    raise(signal);
  }
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = onBusFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPrevious);
  });
}

// REQUIRES: gSlotsMutex held.
GuardSlot& takeSlot() {
  if (GuardSlot* slot = gFreeSlots) {
    gFreeSlots = slot->nextFree;
    return *slot;
  }
  if (gTakenInLastChunk == kSlotsPerChunk) {
    auto* chunk = new Chunk;  // never freed: see Chunk
    gLastChunk->next.store(chunk, std::memory_order_release);
    gLastChunk = chunk;
    gTakenInLastChunk = 0;
  }
  return gLastChunk->slots[gTakenInLastChunk++];
}

}  // namespace

FaultGuard::FaultGuard(std::uint8_t* base, std::size_t bytes) {
  installHandler();
  std::lock_guard lock(gSlotsMutex);
  slot_ = &takeSlot();
  store(*slot_, reinterpret_cast<std::uintptr_t>(base), bytes);
}

FaultGuard::~FaultGuard() {
  std::lock_guard lock(gSlotsMutex);
  store(*slot_, 0, 0);
  slot_->nextFree = gFreeSlots;
  gFreeSlots = slot_;
}

bool FaultGuard::faulted() const { return slot_->faulted.load(std::memory_order_acquire); }

}  // namespace platform::surface::detail
