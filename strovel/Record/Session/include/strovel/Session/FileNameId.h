// FileNameId: whether an id that names files in the recording folder is a plain file name.
#pragma once

#include <string_view>

namespace strovel {

// Not empty, not "." or "..", and without "/" or NUL: the id cannot reach out of the folder.
inline bool isValidFileNameId(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

}  // namespace strovel
