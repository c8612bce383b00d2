// readFileContents: a whole file read into memory, or the reason it cannot be read.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace halvard::recordings {

// A failed read; what() is the system's description of the failure ("No such file or
// directory", "Is a directory").
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FileReadError.
std::string readFileContents(const std::filesystem::path& path);

}  // namespace halvard::recordings
