// StreamingJSONWriter: the older build's JSON array file: every item is written straight to
// the file, which holds a complete array only once it is closed, and is only then given its
// name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Encoder.h>

namespace strovel::compat {

// The file reads "[\n", the items (compact JSON, keys sorted) separated by ",\n", and, after
// close(), "\n]": a closed file without items reads "[\n\n]". Each item costs one write.
// Until close() the file is "<name>.partial-XXXXXX" beside the target (a reader never finds an
// unfinished array under the final name); close() renames it. A writer that is never closed
// (a crash, a failure) leaves that partial file as it is.
//
// A full disk costs the items it refuses, never the file: the disk room for an item and the
// footer after it is taken before the item is written (where the file system lets a file take
// room beyond its end), so that an item the disk cannot take is refused whole, a write that
// fails part way is cut back off, and close() always has the room for its footer.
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
  // Appends one encoded item; a failed write throws (ENOSPC when the disk has no room for it),
  // leaves the file as it was, and the next item starts as this one would have.
  void writeEncoded(const std::string& item);
  // Writes the footer, flushes the file to disk, closes it and renames it to the target (never
  // over a file that came there meanwhile: "File already exists at <path>"); a failing step
  // throws and the later ones do not run.
  void close();

 private:
  // REQUIRES: mutex_ held. Makes sure the disk holds room for the file up to `end`; throws
  // std::system_error when it has none.
  void takeRoomLocked(std::uint64_t end);
  // REQUIRES: mutex_ held. Writes `bytes` at the file's end, or nothing.
  void appendLocked(std::string_view bytes);

  const std::filesystem::path target_;
  std::filesystem::path partial_;
  std::mutex mutex_;
  int fd_ = -1;            // guarded by mutex_
  std::string lineStart_;  // guarded by mutex_: "" before the first item, then ",\n"
  std::uint64_t end_ = 0;  // guarded by mutex_: the file's length
  // Guarded by mutex_: the disk's room for the file goes this far (whole blocks of blockSize_);
  // none once the file system has turned out to give no room ahead.
  std::optional<std::uint64_t> roomEnd_ = 0;
  std::uint64_t blockSize_ = 4096;
};

}  // namespace strovel::compat
