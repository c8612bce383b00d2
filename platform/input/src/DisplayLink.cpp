#include <platform/input/DisplayLink.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

#include <platform/concurrency/ThreadName.h>

namespace platform::input {

struct DisplayLink::State {
  int timerFd = -1;
  int stopFd = -1;
  std::thread thread;
  std::atomic<bool> running{false};
};

DisplayLink::DisplayLink() : state_(std::make_unique<State>()) {}

DisplayLink::~DisplayLink() { stop(); }

long long DisplayLink::intervalNs(double rate) {
  if (!(rate > 0) || !std::isfinite(rate)) rate = kFallbackRate;
  auto ns = static_cast<long long>(1e9 / rate);
  return ns > 0 ? ns : 1;
}

namespace {
void arm(int fd, long long ns) {
  itimerspec timer{};
  timer.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
  timer.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
  timer.it_value = timer.it_interval;
  ::timerfd_settime(fd, 0, &timer, nullptr);
}
}  // namespace

void DisplayLink::start(double rate, Handler handler) {
  state_->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (state_->timerFd < 0) throw std::system_error(errno, std::generic_category(), "timerfd");
  state_->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state_->stopFd < 0) {
    ::close(state_->timerFd);
    state_->timerFd = -1;
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  long long interval = intervalNs(rate);
  arm(state_->timerFd, interval);
  state_->running = true;
  state_->thread = std::thread([state = state_.get(), handler = std::move(handler), interval] {
    concurrency::setCurrentThreadName("display-link");
    long long current = interval;
    pollfd fds[2] = {{state->timerFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      std::uint64_t expirations = 0;
      if (::read(state->timerFd, &expirations, sizeof expirations) < 0) continue;
      long long next = intervalNs(handler());
      if (next != current) {
        current = next;
        arm(state->timerFd, current);
      }
    }
  });
}

bool DisplayLink::stop() {
  if (!state_->running.exchange(false)) return false;
  std::uint64_t one = 1;
  (void)!::write(state_->stopFd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->timerFd);
  ::close(state_->stopFd);
  state_->timerFd = state_->stopFd = -1;
  return true;
}

bool DisplayLink::isRunning() const { return state_->running; }

}  // namespace platform::input
