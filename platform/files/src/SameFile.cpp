/*
 * Tells whether two paths lead to one file: first by file identity, then by resolved spelling,
 * which also serves paths that do not exist.
 */
#include "platform/files/SameFile.h"

#include <system_error>

namespace platform::files {

namespace fs = std::filesystem;

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), error);
  if (error) return false;
  const fs::path cb = fs::weakly_canonical(fs::absolute(b), error);
  return !error && ca == cb;
}

}  // namespace platform::files
