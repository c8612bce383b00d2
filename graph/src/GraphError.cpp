/*
 * Maps each graph error code to a static string, falling back to a general name for any other
 * value.
 */
#include <graph/GraphError.h>

namespace graph {

const char* GraphError::what() const noexcept {
  switch (code_) {
    case GraphErrorCode::kParallelNeedsAPart:
      return "parallelNeedsAPart";
    case GraphErrorCode::kParallelPartsReturnedDifferentCounts:
      return "parallelPartsReturnedDifferentCounts";
  }
  return "GraphError";
}

}  // namespace graph
