#include <strovel/Utilities/AtomicFileWriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool pathExists(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The extension as the platform's URLs see it: after the last dot of the last component,
// unless that dot starts the name.
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string stemOf(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Copies `from` into a new file `to` (refusing an existing one, never following a link).
// A partial copy is removed before the error is thrown.
void copyNew(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) fail("open hot file");
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    int error = errno;
    ::close(in);
    errno = error;
    fail("create intermediate file");
  }
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(in);
      ::close(out);
      ::unlink(to.c_str());
      errno = error;
      fail("read hot file");
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(in);
        ::close(out);
        ::unlink(to.c_str());
        errno = error;
        fail("write intermediate file");
      }
      done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) {
    int error = errno;
    ::unlink(to.c_str());
    errno = error;
    fail("close intermediate file");
  }
}

}  // namespace

fs::path AtomicFileWriter::hotFileFor(const fs::path& target) {
  std::string name = target.filename().string();
  return target.parent_path() / (stemOf(name) + "." + extensionOf(name) + "~");
}

fs::path AtomicFileWriter::intermediateFileFor(const fs::path& target) {
  std::string name = target.filename().string();
  return target.parent_path() / (stemOf(name) + ".tmp");
}

AtomicFileWriter::AtomicFileWriter(const fs::path& target) : state_(std::make_shared<State>()) {
  state_->hotFile = hotFileFor(target);
  state_->intermediateFile = intermediateFileFor(target);
  state_->targetFile = target;
  state_->backupFileName = target.filename().string() + ".bak";
  for (const fs::path* path : {&state_->hotFile, &state_->intermediateFile, &state_->targetFile}) {
    if (pathExists(*path)) {
      throw StrovelError(StrovelError::ErrorType::internalError,
                         "File already exists at " + path->string());
    }
  }
  int fd =
      ::open(state_->hotFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Unable to create file " + state_->hotFile.string());
  }
  state_->handle = std::make_unique<FileHandle>(fd);
}

void AtomicFileWriter::synchronize() const {
  State& s = *state_;
  s.handle->synchronize();
  if (s.ownsIntermediate) {
    // Left over by an earlier publish of ours that failed after the copy.
    if (::unlink(s.intermediateFile.c_str()) != 0 && errno != ENOENT) fail("remove stale copy");
    s.ownsIntermediate = false;
  }
  copyNew(s.hotFile, s.intermediateFile);
  s.ownsIntermediate = true;
  if (::rename(s.intermediateFile.c_str(), s.targetFile.c_str()) != 0) {
    int error = errno;
    if (::unlink(s.intermediateFile.c_str()) == 0) s.ownsIntermediate = false;
    errno = error;
    fail("replace target");
  }
  s.ownsIntermediate = false;
}

void AtomicFileWriter::close() const {
  State& s = *state_;
  try {
    // The last version is the hot file itself: it is moved over the target rather than copied,
    // so that a full disk, which has no room for a copy, still takes it.
    s.handle->synchronize();
    s.handle->close();
    if (s.ownsIntermediate) {
      if (::unlink(s.intermediateFile.c_str()) != 0 && errno != ENOENT) fail("remove stale copy");
      s.ownsIntermediate = false;
    }
    if (::rename(s.hotFile.c_str(), s.targetFile.c_str()) != 0) fail("replace target");
  } catch (...) {
    discard();
    throw;
  }
}

AtomicFileWriter::State::~State() {
  if (handle && handle->isOpen()) removeFiles();
}

void AtomicFileWriter::State::removeFiles() noexcept {
  if (handle->isOpen()) {
    try {
      handle->close();
    } catch (...) {
      // The descriptor is gone either way.
    }
  }
  ::unlink(hotFile.c_str());
  if (ownsIntermediate) {
    ::unlink(intermediateFile.c_str());
    ownsIntermediate = false;
  }
}

void AtomicFileWriter::discard() const noexcept { state_->removeFiles(); }

}  // namespace strovel
