// StreamingJSONWriter: a growing list of events in one file that holds a single JSON array,
// complete and parseable at every moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <platform/concurrency/Task.h>
#include <platform/json/Encoder.h>
#include <platform/log/Logger.h>
#include <strovel/Utilities/AtomicFileWriter.h>

namespace strovel {

// The hot file always holds "[\n", the items so far separated by ",\n", then "\n]". Each
// write() cuts off the footer, appends the item (compact JSON, keys sorted) and writes the
// footer again; a commit task publishes the hot file as the target every commit interval
// (AtomicFileWriter), and close() publishes a last time, moving the hot file into place.
//
// A write either lands whole or throws and leaves the file as it was: when the footer cannot be
// written the item is taken back out, and as long as the file cannot be brought back to a
// complete array no commit publishes it. A close() that cannot complete the array, or cannot
// move it into place, removes the hot file and throws: the target keeps the last array
// published.
//
// Threads: write(), commit() and close() from any thread; they take turns under one lock and
// do their work on the caller's thread. REQUIRES: close() once, and no write() after it.
//
//   StreamingJSONWriter writer(dir / "mouse.json", 0.5, logger);
//   writer.write(MouseMove{...});
//   writer.close();
class StreamingJSONWriter {
 public:
  // Creates the hot file with the empty array and publishes it at once (the target then holds
  // "[\n\n]"), then starts committing. Throws what AtomicFileWriter throws, or the file error.
  // REQUIRES: commitInterval is positive and finite.
  StreamingJSONWriter(const std::filesystem::path& fileUrl, double commitInterval,
                      const platform::log::Logger& logger);
  ~StreamingJSONWriter();
  StreamingJSONWriter(const StreamingJSONWriter&) = delete;
  StreamingJSONWriter& operator=(const StreamingJSONWriter&) = delete;

  template <class Event>
  void write(const Event& event) {
    platform::json::EncodeOptions options;
    options.output.sortedKeys = true;
    writeEncoded(platform::json::toJSON(event, options));
  }
  // Appends one already encoded item.
  void writeEncoded(const std::string& item);

  void close();

  const std::filesystem::path& targetFile() const { return fileWriter_.targetFile(); }

  // Publishes now (what the commit task does every interval).
  void commit();

 private:
  struct Shared;
  // REQUIRES: the lock held.
  void publishLocked();
  void repairLocked();

  platform::log::Logger logger_;
  AtomicFileWriter fileWriter_;
  std::shared_ptr<Shared> shared_;
  platform::concurrency::Task<void> commitTask_;
};

}  // namespace strovel
