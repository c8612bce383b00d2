// fileIconNames: the icon names a desktop shows for a file, from its content type (GIO and the
// shared MIME database).
#pragma once

#include <string>
#include <vector>

namespace platform::image {

// Most specific first: a folder gives "inode-directory"'s names (with "folder"), a file its
// content type's themed names (guessed from its name and first bytes) and the generic one; a
// path that does not exist gives "text-x-generic". A desktop entry (".desktop") is not looked
// into here: its Icon= key names its icon.
std::vector<std::string> fileIconNames(const std::string& path);

}  // namespace platform::image
