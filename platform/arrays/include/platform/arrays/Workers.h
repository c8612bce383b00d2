#pragma once
// Workers: the one setting for how many threads the array operations and OpenBLAS may use.
//
//   platform::arrays::setWorkerCount(1);            // everything on the calling thread
//   platform::arrays::parallelFor(rows, 64, [&](int64_t begin, int64_t end) { ... });
//
// The element-wise loops and the matrix products run on one pool of that many threads (the caller
// counts as one): OpenBLAS is kept to one thread of its own, and a product is cut into pieces of
// rows, each a single-threaded sgemm on a pool thread. So nothing ever uses more cores than the
// setting, and OpenBLAS's own threads never spin beside the pool's. While array work runs,
// subnormal values are taken as zero (as GPU array libraries do); each thread's own floating-point
// setting comes back afterwards.

#include <cstdint>
#include <functional>

namespace platform::arrays {

// 0 means every core of the machine. Applies to the next operation on.
void setWorkerCount(int count);
int workerCount();

// Runs body(begin, end) over [0, n) cut into pieces of at least `grain` items, on the pool, and
// waits for every piece. body must not throw. Nested calls run on the calling thread.
void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

}  // namespace platform::arrays
