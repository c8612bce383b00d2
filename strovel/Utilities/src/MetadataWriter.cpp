#include <strovel/Utilities/MetadataWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <platform/concurrency/CurrentTask.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {
namespace {

constexpr std::string_view kMetadataWriterSource = "strovel";

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kAlphabet[pick(generator)];
  return suffix;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = path.parent_path() / ("." + path.filename().string() + "." + randomSuffix());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path.string());
  auto failAndRemove = [&](const char* what) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), what);
  };
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failAndRemove("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) failAndRemove("fsync");
  if (::close(fd) != 0) {
    fd = -1;
    failAndRemove("close");
  }
  fd = -1;
  if (::rename(temporary.c_str(), path.c_str()) != 0) failAndRemove("rename");
}

MetadataWriter::MetadataWriter(std::filesystem::path outputDirectory, platform::log::Logger logger)
    : logger_(std::move(logger)), outputDirectory_(std::move(outputDirectory)) {}

MetadataWriter::~MetadataWriter() = default;

void MetadataWriter::post(const Metadata::RecorderOutput& metadata, const std::string& recorderId) {
  std::lock_guard lock(stateMutex_);
  if (!updatesAllowed_) return;
  outputs_.insert_or_assign(EntryKey{recorderId, metadata.typeValue()}, metadata);
  outputsChanged_ = true;
  scheduleWriteLocked();
}

void MetadataWriter::post(std::vector<Metadata::RecordingSession> sessions) {
  std::lock_guard lock(stateMutex_);
  if (!updatesAllowed_) return;
  sessions_ = std::move(sessions);
  sessionsChanged_ = true;
  scheduleWriteLocked();
}

void MetadataWriter::flush() {
  // A change posted before this call is taken by the write queued for it (or by the one that
  // was still queued then), which runs before this.
  queue_.sync([] {});
}

void MetadataWriter::scheduleWriteLocked() {
  if (writeQueued_) return;
  writeQueued_ = true;
  queue_.async([this] { writeLatest(); });
}

void MetadataWriter::writeLatest() {
  // Taken before the state, so that documents reach the file in the order their state was
  // taken, and none after the final one.
  std::lock_guard write(writeMutex_);
  std::vector<Metadata::RecordingSession> sessions;
  std::vector<Metadata::RecorderOutput> outputs;
  bool sessionsChanged, outputsChanged;
  {
    std::lock_guard lock(stateMutex_);
    writeQueued_ = false;
    if (!updatesAllowed_) return;
    sessions = sessions_;
    outputs = sortedRecorderOutputLocked();
    sessionsChanged = std::exchange(sessionsChanged_, false);
    outputsChanged = std::exchange(outputsChanged_, false);
  }
  try {
    writeMetadataFile(sessions, outputs, false);
  } catch (...) {
    const auto error = Globals::describe(std::current_exception());
    if (outputsChanged) {
      logger_.error("Failed to update metadata file based on recorder metadata update.",
                    {{"error", error}}, kMetadataWriterSource);
    }
    if (sessionsChanged) {
      logger_.error("Failed to update metadata file based on session update.", {{"error", error}},
                    kMetadataWriterSource);
    }
  }
}

void MetadataWriter::writeFinalMetadata(
    const std::vector<Metadata::RecordingSession>& sessions,
    const std::vector<Metadata::RecorderOutput>& recorderOutputs) {
  {
    std::lock_guard lock(stateMutex_);
    if (!updatesAllowed_) return;
    updatesAllowed_ = false;
    sessions_ = sessions;
  }
  // A partial document under way is written first; none is written after this one.
  std::lock_guard write(writeMutex_);
  writeMetadataFile(sessions, recorderOutputs, true);
}

std::vector<Metadata::RecorderOutput> MetadataWriter::sortedRecorderOutputLocked() const {
  std::vector<Metadata::RecorderOutput> out;
  out.reserve(outputs_.size());
  for (const auto& [key, output] : outputs_) out.push_back(output);  // id in byte order, kind
  return out;
}

void MetadataWriter::writeMetadataFile(const std::vector<Metadata::RecordingSession>& sessions,
                                       const std::vector<Metadata::RecorderOutput>& recorderOutput,
                                       bool final) {
  try {
    Metadata document;
    document.logFilename = "strovel.log";
    document.state = final ? Metadata::State::complete : Metadata::State::partial;
    document.sessions = sessions;
    document.recorders = recorderOutput;
    std::string bytes = document.fileContents();
    if (platform::concurrency::isCurrentTaskCancelled()) {
      logger_.debug("Metadata file update was cancelled due to subsequent update.", {},
                    kMetadataWriterSource);
      return;
    }
    writeFileAtomically(fileURL(), bytes);
    logger_.debug("Metadata file updated.", {}, kMetadataWriterSource);
  } catch (...) {
    logger_.error("JSON encoding error on metadata.",
                  {{"error", Globals::describe(std::current_exception())}}, kMetadataWriterSource);
    throw;
  }
}

}  // namespace strovel
