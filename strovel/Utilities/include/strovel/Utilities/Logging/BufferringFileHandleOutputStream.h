// BufferringFileHandleOutputStream: the log stream that holds lines in memory until a log file
// is known, then writes them into it and sends every later line there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <strovel/Utilities/Logging/TextOutputStream.h>

namespace platform::concurrency {
class SerialQueue;
}

namespace strovel {

// Two states: buffering (initial) and redirected (after the first successful
// redirectOutput()). All work runs on one serial queue ("FileHandleLogging"), so no line is lost
// or reordered across a redirect. After the redirect each line is written and forced to disk
// on its own; a failure there loses that line only, and a line that did not fit (a full disk)
// is cut back off the file, so that the file never holds half a line.
//
// Threads: every member may be called from any thread, except from the stream's own queue.
//
//   auto stream = std::make_shared<BufferringFileHandleOutputStream>();
//   stream->write("held\n");                // returns at once
//   stream->redirectOutput(fileDescriptor);  // "held" lands at the start of the file
class BufferringFileHandleOutputStream : public TextOutputStream {
 public:
  BufferringFileHandleOutputStream();
  ~BufferringFileHandleOutputStream() override;

  // Queues the text and returns at once.
  void write(std::string_view text) override;

  // True while no file is set; waits for every write queued before it.
  bool isBuffering();

  // After every write queued before it: writes the held bytes to `fd` and forces them to disk,
  // then sends all later output there. The stream keeps its own duplicate of `fd` (the caller
  // may close its own). Throws std::system_error and changes nothing when the write or the
  // forcing to disk fails. A descriptor that cannot be forced to disk (a pipe, a terminal)
  // counts as forced.
  void redirectOutput(int fd);

  // Waits until every write queued before it has reached the file (or the buffer).
  void flush();

 private:
  std::unique_ptr<platform::concurrency::SerialQueue> queue_;
  std::string buffer_;  // only touched on queue_
  int fd_ = -1;         // only touched on queue_
};

}  // namespace strovel
