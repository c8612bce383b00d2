// SurfaceError: the failures of shared surfaces: bad layouts, properties, system calls.
#pragma once

#include <exception>
#include <string>

namespace platform::surface {

class SurfaceError : public std::exception {
 public:
  enum class Code {
    kInvalidLayout = 1,  // a layout that validate() refuses
    kPropertyInvalid,    // a property name or value too long, or a name that is empty
    kPropertyTableFull,  // no room for another property
    kSystem,             // a system call failed; systemErrno() says why
    kRegistryUnsafe,     // the registry folder is not ours alone
    kNoFreeId,           // every id is in use
    kCorrupt,            // a surface whose header does not describe it
    kTruncated,          // a surface whose memory another process cut short
  };

  SurfaceError(Code code, std::string message, int systemErrno = 0);

  Code code() const { return code_; }
  // The errno of a kSystem failure, 0 otherwise.
  int systemErrno() const { return systemErrno_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // A kSystem error: "<what>: <strerror(errno)>".
  static SurfaceError system(const std::string& what, int systemErrno);

 private:
  Code code_;
  std::string message_;
  int systemErrno_;
};

}  // namespace platform::surface
