// NDJSONWriter: writes records as JSON lines (one compact object and a line feed each) to a
// file descriptor; the recorder's standard-output messages go through NDJSONWriter::stdOut().
//
//   NDJSONWriter::stdOut().write(Message::NoRecentFrames{.source = "display"});
//
// Lines are compact, keys in encoding order, the solidus written "\/"; a non-finite number is
// refused with platform::json::Error before anything is written. Each line goes out whole
// before write() returns (no buffering in between); a failed write throws std::system_error.
//
// Threads: write() may be called from any thread; calls run one at a time, so the lines of
// concurrent callers never interleave.
#pragma once

#include <mutex>
#include <string>

#include <platform/json/Encoder.h>

namespace strovel {

class NDJSONWriter {
 public:
  // Writes to `fd`, which it does not own; the descriptor must stay open while in use.
  explicit NDJSONWriter(int fd) : fd_(fd) {}
  NDJSONWriter(const NDJSONWriter&) = delete;
  NDJSONWriter& operator=(const NDJSONWriter&) = delete;

  // The one writer on standard output, made on first use and never released.
  static NDJSONWriter& stdOut();

  template <class Event>
  void write(const Event& event) {
    writeLine(platform::json::toJSON(event) + "\n");
  }

 private:
  void writeLine(const std::string& line);

  const int fd_;
  std::mutex mutex_;
};

}  // namespace strovel
