/*
 * Builds surface errors; system() joins the caller's words with the strerror text and also keeps
 * the errno value itself.
 */
#include <platform/surface/SurfaceError.h>

#include <cstring>

namespace platform::surface {

SurfaceError::SurfaceError(Code code, std::string message, int systemErrno)
    : code_(code), message_(std::move(message)), systemErrno_(systemErrno) {}

SurfaceError SurfaceError::system(const std::string& what, int systemErrno) {
  return SurfaceError(Code::kSystem, what + ": " + std::strerror(systemErrno), systemErrno);
}

}  // namespace platform::surface
