#include "FaultGuard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>

namespace platform::surface::detail {

namespace {

// A slot is free while its base is 0; the handler reads it without locks, so every field is an
// atomic, the base written last on taking a slot and first on freeing it.
struct Slot {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> faulted{false};
};

Slot gSlots[FaultGuard::kMaxGuardedMappings];
std::mutex gSlotsMutex;  // taking and freeing slots
struct sigaction gPrevious = {};

void onBusFault(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  bool replaced = false;
  // Every guard of the range is marked (a look-up guards a header its mapping guards too).
  for (Slot& slot : gSlots) {
    const std::uintptr_t base = slot.base.load(std::memory_order_acquire);
    if (base == 0 || address < base) continue;
    const std::size_t bytes = slot.bytes.load(std::memory_order_relaxed);
    if (address - base >= bytes) continue;
    // Zero pages in place of the missing ones; the faulting access then completes.
    if (!replaced && mmap(reinterpret_cast<void*>(base), bytes, PROT_READ | PROT_WRITE,
                          MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
      break;
    }
    replaced = true;
    slot.faulted.store(true, std::memory_order_release);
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

}  // namespace

FaultGuard::FaultGuard(std::uint8_t* base, std::size_t bytes) {
  installHandler();
  std::lock_guard lock(gSlotsMutex);
  for (std::size_t i = 0; i < kMaxGuardedMappings; ++i) {
    Slot& slot = gSlots[i];
    if (slot.base.load(std::memory_order_relaxed) != 0) continue;
    slot.bytes.store(bytes, std::memory_order_relaxed);
    slot.faulted.store(false, std::memory_order_relaxed);
    slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

FaultGuard::~FaultGuard() {
  if (slot_ < 0) return;
  std::lock_guard lock(gSlotsMutex);
  gSlots[slot_].base.store(0, std::memory_order_release);
}

bool FaultGuard::faulted() const {
  return slot_ >= 0 && gSlots[slot_].faulted.load(std::memory_order_acquire);
}

}  // namespace platform::surface::detail
