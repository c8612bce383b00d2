// StreamingJSONWriter: the older build's JSON array file: every item is written straight to
// the file, which holds a complete array only once it is closed, and is only then given its
// name.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <platform/json/Encoder.h>

namespace strovel::compat {

// The file reads "[\n", the items (compact JSON, keys sorted) separated by ",\n", and, after
// close(), "\n]": a closed file without items reads "[\n\n]". Each item costs one write.
// Until close() the file is "<name>.partial-XXXXXX" beside the target (a reader never finds an
// unfinished array under the final name); close() renames it. A writer that is never closed
// (a crash, a failure) leaves that partial file as it is.
//
// Threads: any; calls run one at a time. REQUIRES: close() at most once, no write() after it.
//
//   StreamingJSONWriter writer(dir / "mouseclicks-0.json");
//   writer.write(click);
//   writer.close();
class StreamingJSONWriter {
 public:
  // Creates the partial file (refused when something is at the target's name, a link too:
  // "File already exists at <path>"; other failures "Unable to create file <path>", both
  // internal StrovelErrors) and writes the header; a failed header write is passed on.
  explicit StreamingJSONWriter(const std::filesystem::path& fileUrl);
  // Closes the descriptor; without close() the partial file stays without its footer.
  ~StreamingJSONWriter();
  StreamingJSONWriter(const StreamingJSONWriter&) = delete;
  StreamingJSONWriter& operator=(const StreamingJSONWriter&) = delete;

  template <class Event>
  void write(const Event& event) {
    platform::json::EncodeOptions options;
    options.output.sortedKeys = true;
    writeEncoded(platform::json::toJSON(event, options));
  }
  // Appends one encoded item; a failed write throws and the next item starts as this one
  // would have.
  void writeEncoded(const std::string& item);
  // Writes the footer, flushes the file to disk, closes it and renames it to the target (never
  // over a file that came there meanwhile: "File already exists at <path>"); a failing step
  // throws and the later ones do not run.
  void close();

 private:
  const std::filesystem::path target_;
  std::filesystem::path partial_;
  std::mutex mutex_;
  int fd_ = -1;            // guarded by mutex_
  std::string lineStart_;  // guarded by mutex_: "" before the first item, then ",\n"
};

}  // namespace strovel::compat
