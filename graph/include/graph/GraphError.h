// GraphError: the two ways a graph can be refused or end badly, independent of its items.
#pragma once

#include <exception>

namespace graph {

enum class GraphErrorCode {
  // Zero is never a meaningful case.
  kParallelNeedsAPart = 1,                // fusion met a parallel with no parts
  kParallelPartsReturnedDifferentCounts,  // the branches of a parallel ended with unequal outputs
};

// Carries no text of its own meant for users; what() names the case for diagnostics only.
class GraphError : public std::exception {
 public:
  explicit GraphError(GraphErrorCode code) noexcept : code_(code) {}

  static GraphError parallelNeedsAPart() noexcept {
    return GraphError(GraphErrorCode::kParallelNeedsAPart);
  }
  static GraphError parallelPartsReturnedDifferentCounts() noexcept {
    return GraphError(GraphErrorCode::kParallelPartsReturnedDifferentCounts);
  }

  GraphErrorCode code() const noexcept { return code_; }
  const char* what() const noexcept override;

  friend bool operator==(const GraphError& a, const GraphError& b) noexcept {
    return a.code_ == b.code_;
  }

 private:
  GraphErrorCode code_;
};

}  // namespace graph
