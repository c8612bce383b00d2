// writeAll: writes a whole buffer to a descriptor, looping over short writes.
#pragma once

#include <string_view>

namespace native_bridge {

// Retries after EINTR and short writes; gives false on any other failure (the rest is dropped).
bool writeAll(int fd, std::string_view bytes);

}  // namespace native_bridge
