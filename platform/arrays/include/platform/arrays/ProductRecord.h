#pragma once
// ProductRecord: what the matrix products of a stretch of work did and cost, for benchmarks.

#include <cstdint>
#include <vector>

namespace platform::arrays {

struct ProductShape {
  int64_t batches, m, n, k;
  bool transposedA, transposedB;
};

struct ProductRecord {
  double flops = 0;    // 2·m·n·k per product
  double seconds = 0;  // wall time inside the products
  std::vector<ProductShape> shapes;
};

// Starts a new record of every product from now on (any thread). The attention kernel of the
// kernel library counts as its two products per (batch, head), scores and weighted values.
void startRecordingProducts();
// Ends the record and answers it.
ProductRecord stopRecordingProducts();

namespace detail {
bool recordingProducts();
void recordProduct(const ProductShape& shape, double seconds);
}  // namespace detail

}  // namespace platform::arrays
