#include <strovel/Utilities/SignalSources.h>

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace strovel {

static_assert(SIGTERM == 15 && SIGINT == 2 && SIGTSTP == 20 && SIGCONT == 18 && SIGUSR1 == 10);

SignalSources::SignalSources(SignalSources&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), watch_(std::move(other.watch_)) {}

SignalSources& SignalSources::operator=(SignalSources&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

SignalSources::~SignalSources() { reset(); }

void SignalSources::reset() {
  watch_.cancel();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void blockControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kControlSignals) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

SignalSources installSignalHandlers(const std::function<void()>& prepare,
                                    std::function<void()> onTerminate,
                                    std::function<void()> onInterrupt, std::function<void()> onStop,
                                    std::function<void()> onContinuation,
                                    std::function<void()> onInfo,
                                    platform::concurrency::RunLoop& loop) {
  if (prepare) prepare();

  SignalSources sources;
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kControlSignals) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    sigaddset(&set, signal);
    int fd = ::signalfd(sources.fd_, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    sources.fd_ = fd;
  }

  struct Callbacks {
    std::function<void()> terminate, interrupt, stop, continuation, info;
  };
  auto callbacks = std::make_shared<Callbacks>(
      Callbacks{std::move(onTerminate), std::move(onInterrupt), std::move(onStop),
                std::move(onContinuation), std::move(onInfo)});
  int fd = sources.fd_;
  sources.watch_ = loop.watchReadable(fd, [fd, callbacks] {
    signalfd_siginfo info;
    while (true) {
      ssize_t n = ::read(fd, &info, sizeof info);
      if (n != static_cast<ssize_t>(sizeof info)) {
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more pending
      }
      const std::function<void()>* handler = nullptr;
      switch (info.ssi_signo) {
        case SIGTERM:
          handler = &callbacks->terminate;
          break;
        case SIGINT:
          handler = &callbacks->interrupt;
          break;
        case SIGTSTP:
          handler = &callbacks->stop;
          break;
        case SIGCONT:
          handler = &callbacks->continuation;
          break;
        case SIGUSR1:
          handler = &callbacks->info;
          break;
        default:
          break;
      }
      if (handler && *handler) (*handler)();
    }
  });
  return sources;
}

}  // namespace strovel
