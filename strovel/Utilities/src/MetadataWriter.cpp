#include <strovel/Utilities/MetadataWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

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

void MetadataWriter::update(const Metadata::RecorderOutput& metadata,
                            const std::string& recorderId) {
  std::lock_guard lock(mutex_);
  if (!updatesAllowed_) return;
  recorderOutputsMap_.insert_or_assign(recorderId, metadata);
  try {
    writeMetadataFileLocked(sessions_, sortedRecorderOutputLocked(), false);
  } catch (...) {
    logger_.error("Failed to update metadata file based on recorder metadata update.",
                  {{"error", Globals::describe(std::current_exception())}}, kMetadataWriterSource);
  }
}

void MetadataWriter::update(const std::vector<Metadata::RecordingSession>& sessions) {
  std::lock_guard lock(mutex_);
  if (!updatesAllowed_) return;
  sessions_ = sessions;
  try {
    writeMetadataFileLocked(sessions_, sortedRecorderOutputLocked(), false);
  } catch (...) {
    logger_.error("Failed to update metadata file based on session update.",
                  {{"error", Globals::describe(std::current_exception())}}, kMetadataWriterSource);
  }
}

void MetadataWriter::writeFinalMetadata(
    const std::vector<Metadata::RecordingSession>& sessions,
    const std::vector<Metadata::RecorderOutput>& recorderOutputs) {
  std::lock_guard lock(mutex_);
  if (!updatesAllowed_) return;
  updatesAllowed_ = false;
  sessions_ = sessions;
  writeMetadataFileLocked(sessions_, recorderOutputs, true);
}

std::vector<Metadata::RecorderOutput> MetadataWriter::sortedRecorderOutputLocked() const {
  std::vector<Metadata::RecorderOutput> out;
  out.reserve(recorderOutputsMap_.size());
  for (const auto& [id, output] : recorderOutputsMap_) out.push_back(output);  // byte order
  return out;
}

void MetadataWriter::writeMetadataFileLocked(
    const std::vector<Metadata::RecordingSession>& sessions,
    const std::vector<Metadata::RecorderOutput>& recorderOutput, bool final) {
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
