/*
 * Tallies flops, seconds and shapes of products between a start and a stop call, in one
 * mutex-guarded record shared by all threads, with an atomic flag that can be read without the
 * lock.
 */
#include "platform/arrays/ProductRecord.h"

#include <atomic>
#include <mutex>

namespace platform::arrays {
namespace {
std::atomic<bool> gRecording{false};
std::mutex gMutex;
ProductRecord gRecord;
}  // namespace

void startRecordingProducts() {
  std::lock_guard lock(gMutex);
  gRecord = {};
  gRecording = true;
}

ProductRecord stopRecordingProducts() {
  std::lock_guard lock(gMutex);
  gRecording = false;
  return std::move(gRecord);
}

namespace detail {

bool recordingProducts() { return gRecording.load(std::memory_order_relaxed); }

void recordProduct(const ProductShape& shape, double seconds) {
  std::lock_guard lock(gMutex);
  // Tested under the lock, since recording may have stopped after an unlocked recordingProducts()
  // returned true.
  if (!gRecording) return;
  gRecord.flops += 2.0 * static_cast<double>(shape.batches) * shape.m * shape.n * shape.k;
  gRecord.seconds += seconds;
  gRecord.shapes.push_back(shape);
}

}  // namespace detail
}  // namespace platform::arrays
