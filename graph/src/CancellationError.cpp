/*
 * The text is a fixed literal, so what() allocates nothing.
 */
#include <graph/CancellationError.h>

namespace graph {

const char* CancellationError::what() const noexcept { return "cancelled"; }

}  // namespace graph
