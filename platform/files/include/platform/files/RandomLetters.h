// randomFileLetters: random letters and digits for the name of a temporary file or folder.
#pragma once

#include <cstddef>
#include <string>

namespace platform::files {

inline constexpr std::size_t kRandomFileLetters = 12;

// kRandomFileLetters random lowercase letters and digits, from getrandom(2). Throws
// FileError::system (with the errno) when the system has no randomness to give.
std::string randomFileLetters();

}  // namespace platform::files
