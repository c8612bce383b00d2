#include "cli_outputs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace video_encoder::cli {

namespace {

// The temporary names of this run's files. Never destroyed: the signal thread may take it while
// the program exits.
struct Temporaries {
  std::mutex mutex;
  std::vector<std::string> names;
};

Temporaries& temporaries() {
  static Temporaries* const t = new Temporaries;
  return *t;
}

// The caller holds the lock.
void remove_all(Temporaries& t) noexcept {
  for (const std::string& name : t.names) platform::media::removeFile(name);
  t.names.clear();
}

std::string cannot_write(const char* what, const std::string& path) {
  return std::string("cannot write the ") + what + " '" + path + "': ";
}

// The failure of a call that just set errno.
Error system_error(const char* what, const std::string& path) {
  const int err = errno;
  return Error::io(err, cannot_write(what, path) + std::strerror(err));
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// What is at an output's path: its st_mode, or 0 when nothing is there.
Status inspect(const std::string& path, const char* what, Outputs::Content content, mode_t* mode) {
  *mode = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Nothing there (a link that leads nowhere is replaced); a missing folder is reported when
    // the file is made.
    if (errno == ENOENT) return {};
    return system_error(what, path);
  }
  if (S_ISDIR(st.st_mode))
    return Error::io(EISDIR, cannot_write(what, path) + std::strerror(EISDIR));
  // The rename would replace a file whatever its mode; as cp and the shell's > do, only a file
  // the user may write is replaced (by the effective ids, as the open and the rename go), and
  // never one whose mode lets nobody write it, which a user whose capabilities pass every check
  // (root) would otherwise replace.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return system_error(what, path);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return Error::io(EACCES, cannot_write(what, path) + std::strerror(EACCES));
  if (!S_ISREG(st.st_mode) && content == Outputs::Content::kMp4) {
    return Error::io(ESPIPE, cannot_write(what, path) +
                                 "an MP4 needs a regular file to seek in, and this is " +
                                 kind_of(st.st_mode));
  }
  *mode = st.st_mode;
  return {};
}

}  // namespace

void Outputs::catch_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  // Blocked, a SIGPIPE or SIGXFSZ that a write raises in its own thread leaves the write failing
  // with EPIPE or EFBIG, which the run reports like any failed write.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      // The lock stays taken: nothing is named after this.
      temporaries().mutex.lock();
      remove_all(temporaries());
      ::signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(sig);
      ::_exit(128 + sig);
    }).detach();
  } catch (const std::exception&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

Status Outputs::check(const std::string& path, const char* what, Content content) {
  mode_t mode = 0;
  return inspect(path, what, content, &mode);
}

Outputs::~Outputs() {
  for (const Output& o : outputs_) {
    if (o.stream >= 0) ::close(o.stream);
  }
}

Status Outputs::add(const std::string& path, const char* what, Content content) {
  mode_t mode = 0;
  if (Status s = inspect(path, what, content, &mode); !s.ok()) return s;
  Output out;
  out.path = path;
  out.what = what;
  if (mode != 0 && !S_ISREG(mode)) {
    // A FIFO or a device cannot be replaced by a file: the stream goes into it as it is written.
    out.stream = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.stream < 0) return system_error(what, path);
    struct stat st;
    if (::fstat(out.stream, &st) != 0 || S_ISREG(st.st_mode)) {
      ::close(out.stream);
      return Error::io(EAGAIN, cannot_write(what, path) + "it changed while it was opened");
    }
    outputs_.push_back(std::move(out));
    return {};
  }
  Temporaries& t = temporaries();
  std::lock_guard<std::mutex> lock(t.mutex);
  try {
    out.file.emplace(platform::media::ExportFile::createBeside(path, ".encoding", ".part"));
  } catch (const std::exception& e) {
    return Error::io(EIO,
                     std::string("cannot create the ") + what + " '" + path + "': " + e.what());
  }
  if (!out.file->temporaryPath().empty()) t.names.push_back(out.file->temporaryPath());
  outputs_.push_back(std::move(out));
  return {};
}

int Outputs::descriptor(std::size_t i) const {
  const Output& o = outputs_.at(i);
  return o.file ? o.file->descriptor() : o.stream;
}

std::string Outputs::path_for_writer(std::size_t i) const {
  const Output& o = outputs_.at(i);
  if (o.file && !o.file->temporaryPath().empty()) return o.file->temporaryPath();
  // An unnamed file (or a FIFO) is reached through this process's descriptor on it.
  return "/proc/self/fd/" + std::to_string(descriptor(i));
}

Status Outputs::put_in_place() {
  for (const Output& o : outputs_) {
    if (!o.file) continue;
    mode_t mode = 0;
    if (Status s = inspect(o.path, o.what, Content::kStream, &mode); !s.ok()) return s;
    if (mode != 0 && !S_ISREG(mode)) {
      return Error::io(
          EEXIST, cannot_write(o.what, o.path) + kind_of(mode) + " took its place during the run");
    }
  }
  {
    Temporaries& t = temporaries();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (Output& o : outputs_) {
      if (!o.file) continue;
      try {
        o.file->prepareMove();
      } catch (const std::exception& e) {
        return Error::io(EIO, std::string("cannot write the ") + o.what + ": " + e.what());
      }
      const std::string& name = o.file->temporaryPath();
      if (std::find(t.names.begin(), t.names.end(), name) == t.names.end()) t.names.push_back(name);
    }
    for (Output& o : outputs_) {
      if (!o.file) continue;
      const std::string name = o.file->temporaryPath();
      try {
        o.file->moveIntoPlace();
      } catch (const std::exception& e) {
        return Error::io(EIO, std::string("cannot write the ") + o.what + ": " + e.what());
      }
      t.names.erase(std::remove(t.names.begin(), t.names.end(), name), t.names.end());
    }
  }
  for (Output& o : outputs_) {
    if (o.stream < 0) continue;
    if (::close(std::exchange(o.stream, -1)) != 0) return system_error(o.what, o.path);
  }
  return {};
}

void Outputs::remove_temporaries() noexcept {
  Temporaries& t = temporaries();
  t.mutex.lock();  // stays taken: the run ends now
  remove_all(t);
}

}  // namespace video_encoder::cli
