// StdOutPipe: a recorder's standard-output writer over a pipe that the test reads back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <strovel/Utilities/NDJSONWriter.h>

namespace strovel::testing {

class StdOutPipe {
 public:
  StdOutPipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    writer_ = std::make_unique<NDJSONWriter>(fds_[1]);
  }
  ~StdOutPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  StdOutPipe(const StdOutPipe&) = delete;
  StdOutPipe& operator=(const StdOutPipe&) = delete;

  NDJSONWriter& writer() { return *writer_; }
  // What was written since the last read.
  std::string read() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<NDJSONWriter> writer_;
};

}  // namespace strovel::testing
