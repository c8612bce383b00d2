#include <native_bridge_node/InboundLines.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <platform/concurrency/LookBeforeSleeping.h>
#include <platform/concurrency/ThreadName.h>

namespace native_bridge_node {

namespace {
// Lines are written into blocks of this size; a longer line gets a block of its own.
constexpr std::size_t kBlockBytes = 64 << 10;
// Blocks read to their end that wait to be filled again.
constexpr std::size_t kSpareBlocks = 2;
// After its last line the reading thread looks for the next one this long before it sleeps:
// while calls stream in, the next one comes well within it, and pushing it then wakes nobody.
constexpr auto kSpinTime = std::chrono::microseconds(250);
}  // namespace

// A block of lines, each its length (a std::size_t, in host order) and then its bytes. The
// pushing thread writes past `published` and then moves it on; once it starts the next block it
// writes no more here and sets `next`.
struct InboundLines::Block {
  alignas(64) std::atomic<std::size_t> published{0};
  std::atomic<Block*> next{nullptr};
  std::size_t capacity = 0;
  Block* nextSpare = nullptr;  // in the spare list

  char* bytes() { return reinterpret_cast<char*>(this) + sizeof(Block); }

  static Block* make(std::size_t capacity) {
    void* memory = ::operator new (sizeof(Block) + capacity, std::align_val_t{alignof(Block)});
    auto* block = new (memory) Block();
    block->capacity = capacity;
    return block;
  }
  static void free(Block* block) {
    block->~Block();
    ::operator delete (block, std::align_val_t{alignof(Block)});
  }
};

std::shared_ptr<InboundLines> InboundLines::start(Receiver receiver) {
  std::shared_ptr<InboundLines> lines(new InboundLines(std::move(receiver)));
  lines->threaded_ = true;
  try {
    std::thread([lines] { lines->read(); }).detach();
  } catch (const std::system_error&) {
    lines->threaded_ = false;  // every line is received on the pushing thread
  }
  return lines;
}

std::shared_ptr<InboundLines> InboundLines::onPushingThread(Receiver receiver) {
  return std::shared_ptr<InboundLines>(new InboundLines(std::move(receiver)));
}

InboundLines::InboundLines(Receiver receiver)
    : receiver_(std::move(receiver)), writing_(Block::make(kBlockBytes)), reading_(writing_) {}

InboundLines::~InboundLines() {
  // Every block from the reader's on was written; the reader is gone or never ran.
  for (Block* block = reading_; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_acquire);
    Block::free(block);
    block = next;
  }
  while (spare_ != nullptr) {
    Block* next = spare_->nextSpare;
    Block::free(spare_);
    spare_ = next;
  }
}

void InboundLines::push(std::string_view line) {
  if (!threaded_ || finishing_.load(std::memory_order_relaxed)) {
    // No reading thread (any more): nothing else receives, so the caller may.
    receiver_(line);
    return;
  }
  const std::size_t size = line.size();
  const std::size_t needed = sizeof size + size;
  if (written_ + needed > writing_->capacity) {
    Block* fresh = takeBlock(needed);
    writing_->next.store(fresh, std::memory_order_release);  // after its last publication
    writing_ = fresh;
    written_ = 0;
  }
  char* at = writing_->bytes() + written_;
  std::memcpy(at, &size, sizeof size);
  std::memcpy(at + sizeof size, line.data(), size);
  written_ += needed;
  // Sequentially consistent with the reader's sleeping_ and its last look: either it sees
  // this line, or this sees it asleep.
  writing_->published.store(written_, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) wakeReader();
}

void InboundLines::finish() {
  if (!threaded_) return;
  finishing_.store(true, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) wakeReader();
  done_.wait(false, std::memory_order_acquire);
  threaded_ = false;
}

void InboundLines::wakeReader() {
  wakes_.fetch_add(1, std::memory_order_seq_cst);
  wakes_.notify_one();
}

InboundLines::Block* InboundLines::takeBlock(std::size_t bytes) {
  if (bytes <= kBlockBytes) {
    std::lock_guard lock(spareMutex_);
    if (spare_ != nullptr) {
      Block* block = spare_;
      spare_ = block->nextSpare;
      --spareCount_;
      block->nextSpare = nullptr;
      return block;
    }
  }
  return Block::make(std::max(bytes, kBlockBytes));
}

void InboundLines::giveBack(Block* block) {
  if (block->capacity == kBlockBytes) {
    block->published.store(0, std::memory_order_relaxed);
    block->next.store(nullptr, std::memory_order_relaxed);
    std::lock_guard lock(spareMutex_);
    if (spareCount_ < kSpareBlocks) {
      block->nextSpare = spare_;
      spare_ = block;
      ++spareCount_;
      return;
    }
  }
  Block::free(block);
}

bool InboundLines::readPublished() {
  bool any = false;
  for (;;) {
    const std::size_t published = reading_->published.load(std::memory_order_acquire);
    if (read_ < published) {
      const char* bytes = reading_->bytes();
      while (read_ < published) {
        std::size_t size = 0;
        std::memcpy(&size, bytes + read_, sizeof size);
        read_ += sizeof size;
        try {
          receiver_(std::string_view(bytes + read_, size));
        } catch (...) {
          // The receiver reports its own failures; one that escapes loses only its line.
        }
        read_ += size;
      }
      any = true;
      continue;
    }
    Block* next = reading_->next.load(std::memory_order_acquire);
    if (next == nullptr) return any;
    // `next` was set after the block's last publication: look once more before leaving it.
    if (reading_->published.load(std::memory_order_acquire) != read_) continue;
    Block* old = reading_;
    reading_ = next;
    read_ = 0;
    giveBack(old);
  }
}

bool InboundLines::lookForLines() {
  return platform::concurrency::lookBeforeSleeping(kSpinTime, [&] {
    return reading_->published.load(std::memory_order_acquire) != read_ ||
           reading_->next.load(std::memory_order_acquire) != nullptr ||
           finishing_.load(std::memory_order_acquire);
  });
}

void InboundLines::read() {
  platform::concurrency::setCurrentThreadName("bridge-read");
  for (;;) {
    if (readPublished()) continue;
    if (finishing_.load(std::memory_order_seq_cst)) {
      // Every line was published before finish() began, so one more look reads them all.
      if (readPublished()) continue;
      break;
    }
    if (lookForLines()) continue;
    sleeping_.store(true, std::memory_order_seq_cst);
    const std::uint32_t seen = wakes_.load(std::memory_order_seq_cst);
    if (reading_->published.load(std::memory_order_seq_cst) == read_ &&
        reading_->next.load(std::memory_order_seq_cst) == nullptr &&
        !finishing_.load(std::memory_order_seq_cst)) {
      wakes_.wait(seen, std::memory_order_seq_cst);
    }
    sleeping_.store(false, std::memory_order_seq_cst);
  }
  done_.store(true, std::memory_order_release);
  done_.notify_all();
}

}  // namespace native_bridge_node
