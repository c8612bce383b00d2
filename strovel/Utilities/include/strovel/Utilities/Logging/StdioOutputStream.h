// StdioOutputStream: a text stream over a C standard-I/O stream (standard output or error).
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include <strovel/Utilities/Logging/TextOutputStream.h>

namespace strovel {

class StdioOutputStream : public TextOutputStream {
 public:
  enum class FlushMode { undefined, always };

  // Does not own `file`.
  StdioOutputStream(std::FILE* file, FlushMode flushMode) : file_(file), flushMode_(flushMode) {}

  // The process's standard output and standard error, flushed after every write.
  static std::shared_ptr<StdioOutputStream> standardOutputStream();
  static std::shared_ptr<StdioOutputStream> standardErrorStream();

  // Holds the stream's lock for the write and the flush.
  void write(std::string_view text) override;

 private:
  std::FILE* file_;
  FlushMode flushMode_;
};

}  // namespace strovel
