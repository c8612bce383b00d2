// FileError: why a file cannot be opened or read, with an errno-style code and a description
// that readers put after "<path>: " or "<path> cannot be read: ".
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform::files {

class FileError : public std::runtime_error {
 public:
  enum class Kind {
    system = 1,      // the system refused; what() is its text ("No such file or directory")
    outsideFolder,   // the path, or a symbolic link on it, leads out of the folder (EXDEV)
    notRegularFile,  // a FIFO, a device or a socket (EINVAL); a directory is system EISDIR
    tooLarge,        // more bytes than the reader takes (EFBIG)
  };

  static FileError system(int err);
  // The same with a description of its own (one that names the path, say).
  static FileError system(int err, const std::string& description);
  static FileError outsideFolder();
  // `mode` is the st_mode of the file found.
  static FileError notRegularFile(mode_t mode);
  static FileError tooLarge(std::uint64_t maxBytes);

  Kind kind() const noexcept { return kind_; }
  // errno for system, else the code named beside the kind.
  int code() const noexcept { return code_; }

 private:
  FileError(Kind kind, int code, const std::string& description)
      : std::runtime_error(description), kind_(kind), code_(code) {}

  Kind kind_;
  int code_;
};

}  // namespace platform::files
