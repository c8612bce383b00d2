#include <strovel/Utilities/StreamingJSONWriter.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <strovel/Utilities/JSONArrayFile.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {
namespace {

constexpr std::string_view kFileHeader = "[\n";
constexpr std::string_view kLineEnding = ",\n";
constexpr std::string_view kFileFooter = "\n]";
constexpr std::string_view kStreamingJSONWriterSource = "StreamingJSONWriter";

std::string fileURL(const std::filesystem::path& path) {
  return "file://" + std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

struct StreamingJSONWriter::Shared {
  // A write runs on its caller's thread, under the lock: a queue of its own would cost two
  // thread wake-ups for every item (hundreds a second for mouse moves).
  std::mutex mutex;
  // Guarded by mutex:
  std::string lineStart;
  std::uint64_t contentOffset = 0;
  // The hot file does not end in the footer right now (a write failed half-way).
  bool needsRepair = false;
};

StreamingJSONWriter::StreamingJSONWriter(const std::filesystem::path& fileUrl,
                                         double commitInterval, const platform::log::Logger& logger)
    : logger_(withMetadata(logger, {{"fileUrl", fileURL(fileUrl)}})),
      fileWriter_(fileUrl),
      shared_(std::make_shared<Shared>()) {
  // No other thread sees the writer before the commit task starts: no lock yet.
  fileWriter_.truncate(shared_->contentOffset);
  fileWriter_.fileHandle().write(kFileHeader);
  shared_->contentOffset = fileWriter_.fileHandle().offset();
  fileWriter_.fileHandle().write(kFileFooter);
  fileWriter_.synchronize();
  auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(commitInterval * 1e9));
  commitTask_ = platform::concurrency::startDetachedTask(
      [this, interval] {
        while (!platform::concurrency::isCurrentTaskCancelled()) {
          try {
            platform::concurrency::sleepFor(interval);
            commit();
          } catch (const platform::concurrency::CancellationError&) {
          } catch (const std::exception& e) {
            logger_.error("Timer failed to commit streaming JSON to file.", {{"error", e.what()}},
                          kStreamingJSONWriterSource);
          }
        }
      },
      "json-commit");
}

StreamingJSONWriter::~StreamingJSONWriter() {
  if (commitTask_.valid()) {
    commitTask_.cancel();
    commitTask_.wait();
  }
}

void StreamingJSONWriter::repairLocked() {
  if (!shared_->needsRepair) return;
  fileWriter_.truncate(shared_->contentOffset);
  fileWriter_.fileHandle().write(kFileFooter);
  shared_->needsRepair = false;
}

void StreamingJSONWriter::publishLocked() {
  // Never publish a hot file that is not a complete array.
  repairLocked();
  fileWriter_.synchronize();
}

void StreamingJSONWriter::commit() {
  std::lock_guard lock(shared_->mutex);
  publishLocked();
}

void StreamingJSONWriter::writeEncoded(const std::string& item) {
  std::lock_guard lock(shared_->mutex);
  Shared& s = *shared_;
  repairLocked();
  // The item and the footer after it in one write.
  std::string chunk;
  chunk.reserve(s.lineStart.size() + item.size() + kFileFooter.size());
  chunk.append(s.lineStart).append(item);
  const std::uint64_t end = s.contentOffset + chunk.size();
  chunk.append(kFileFooter);
  s.needsRepair = true;
  try {
    fileWriter_.truncate(s.contentOffset);
    fileWriter_.fileHandle().write(chunk);
    s.contentOffset = end;
    s.lineStart = kLineEnding;
    s.needsRepair = false;
  } catch (...) {
    // Take the item back out: the array ends where it ended before this write.
    try {
      repairLocked();
    } catch (...) {
      // Still broken: the next write or commit tries again, and nothing is published before.
    }
    throw;
  }
}

void StreamingJSONWriter::close() {
  logger_.debug("Closing streaming JSON file.", {}, kStreamingJSONWriterSource);
  if (commitTask_.valid()) {
    commitTask_.cancel();
    commitTask_.wait();
    commitTask_ = {};
  }
  {
    std::lock_guard lock(shared_->mutex);
    try {
      repairLocked();
    } catch (...) {
      // Not a complete array: the target keeps the last one published.
      fileWriter_.discard();
      throw;
    }
    fileWriter_.close();
  }
  logger_.info("Closed streaming JSON file successfully.", {}, kStreamingJSONWriterSource);
}

}  // namespace strovel

namespace strovel {
namespace {

class StreamingJSONArrayFile final : public JSONArrayFile {
 public:
  StreamingJSONArrayFile(const std::filesystem::path& file, const platform::log::Logger& logger)
      : writer_(file, 0.5, logger) {}
  void writeEncoded(const std::string& item) override { writer_.writeEncoded(item); }
  void close() override { writer_.close(); }

 private:
  StreamingJSONWriter writer_;
};

}  // namespace

std::unique_ptr<JSONArrayFile> openStreamingJSONArrayFile(const std::filesystem::path& file,
                                                          const platform::log::Logger& logger) {
  return std::make_unique<StreamingJSONArrayFile>(file, logger);
}

}  // namespace strovel
