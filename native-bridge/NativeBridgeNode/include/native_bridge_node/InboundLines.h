// InboundLines: the lines JavaScript sends on one connection, handed in order to their receiver
// on a thread of their own, so that reading a call and starting it never hold up the Node thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace native_bridge_node {

// push() copies a line into the current block of the queue and publishes it with one store; the
// reading thread takes what is published and hands the lines to the receiver one by one, in
// the order pushed. Neither side takes a lock per line. After the last line the reading thread
// looks for the next one for a short while before it sleeps, so a steady stream of calls costs
// no wake-up. finish() returns once every line pushed before it was received; later lines are
// received on the caller's thread. When no thread can be started, every line is received on the
// caller's thread.
//
// Threads: push() and finish() from one thread only (the Node thread of the connection); the
// receiver runs on the reading thread (or the caller's), never two at once. The receiver must
// not wait for the thread that pushes.
//
//   auto lines = InboundLines::start([connection](std::string_view line) {
//     connection->receive(line);
//   });
//   lines->push(text);
//   lines->finish();  // before the connection closes
class InboundLines {
 public:
  using Receiver = std::function<void(std::string_view)>;

  static std::shared_ptr<InboundLines> start(Receiver receiver);
  // Without a reading thread: every line is received on the pushing thread.
  static std::shared_ptr<InboundLines> onPushingThread(Receiver receiver);
  ~InboundLines();
  InboundLines(const InboundLines&) = delete;
  InboundLines& operator=(const InboundLines&) = delete;

  void push(std::string_view line);

  // Idempotent.
  void finish();

  // False when lines are received on the pushing thread (no reading thread, or finished).
  bool hasThread() const { return threaded_ && !finishing_.load(std::memory_order_relaxed); }

 private:
  struct Block;

  explicit InboundLines(Receiver receiver);
  void read();
  bool readPublished();  // false when nothing new was published
  bool lookForLines();
  void wakeReader();
  Block* takeBlock(std::size_t bytes);
  void giveBack(Block* block);

  Receiver receiver_;
  bool threaded_ = false;  // pushing thread only, but for start()

  // The pushing thread's, and then the reading thread's, each on cache lines of their own.
  alignas(64) Block* writing_ = nullptr;
  std::size_t written_ = 0;
  alignas(64) Block* reading_ = nullptr;
  std::size_t read_ = 0;

  // Blocks read to their end, for the pushing thread to fill again.
  alignas(64) std::mutex spareMutex_;
  Block* spare_ = nullptr;      // guarded by spareMutex_
  std::size_t spareCount_ = 0;  // guarded by spareMutex_

  alignas(64) std::atomic<bool> finishing_{false};
  std::atomic<bool> sleeping_{false};    // the reader waits on wakes_
  std::atomic<std::uint32_t> wakes_{0};  // bumped to wake it
  std::atomic<bool> done_{false};        // the reader received its last line
};

}  // namespace native_bridge_node
