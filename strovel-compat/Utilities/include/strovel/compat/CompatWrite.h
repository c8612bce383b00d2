// compatWrite: writes all of a byte string at a file descriptor's position, however many
// writes that takes.
#pragma once

#include <string_view>

namespace strovel::compat {

// Continues after short writes and interruptions; throws std::system_error with the failing
// write's errno (nothing is retried after a real failure).
void compatWrite(int fd, std::string_view bytes);

}  // namespace strovel::compat
