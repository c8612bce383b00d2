// logind's inhibitor lock over sd-bus: Inhibit() on the Manager returns a descriptor that holds
// the lock until it is closed.
//
// The connection is driven here, against one deadline, rather than by sd_bus_open_system() and
// sd_bus_call(): those wait for the authentication with sd-bus's own set-up timeout (90 s), set
// before any timeout of ours could be, so a bus that accepts and never answers would hold the
// caller that long.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Holds.h"

namespace platform::power {
namespace {

using Clock = std::chrono::steady_clock;

// Connecting, the bus's greeting (Hello) and logind's answer, all together.
constexpr auto kSetUpTimeout = std::chrono::seconds(2);
// Where the system bus listens when $DBUS_SYSTEM_BUS_ADDRESS does not say.
constexpr const char* kDefaultSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

std::runtime_error noBus(int negativeErrno) {
  if (negativeErrno == -ETIMEDOUT)
    return std::runtime_error("the system bus did not answer in time");
  return std::runtime_error("no system bus (" + errnoText(negativeErrno) + ")");
}

class InhibitorHold final : public Hold {
 public:
  explicit InhibitorHold(int fd) : fd_(fd) {}
  ~InhibitorHold() override { ::close(fd_); }

 private:
  int fd_;
};

// Closed without flushing: a flush waits for a connection that is still being set up.
struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// logind's answer to Inhibit(), once it came.
struct Answer {
  bool came = false;
  int fd = -1;            // our own copy of the descriptor, when it holds one
  bool timedOut = false;  // else whether the call's own timeout passed,
  std::string failure;    // or what went wrong
};

int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& answer = *static_cast<Answer*>(userdata);
  answer.came = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    answer.timedOut = sd_bus_error_get_errno(error) == ETIMEDOUT;
    std::string detail = error->name ? error->name : "an error";
    if (error->message) detail += std::string(": ") + error->message;
    answer.failure = "logind refused the inhibitor (" + detail + ")";
    return 0;
  }
  int fd = -1;
  const int r = sd_bus_message_read(reply, "h", &fd);
  if (r < 0) {
    answer.failure = "logind's answer holds no descriptor (" + errnoText(r) + ")";
    return 0;
  }
  // The descriptor belongs to the message: keep a copy of our own, not inherited by children.
  answer.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (answer.fd < 0) answer.failure = "the inhibitor's descriptor cannot be kept";
  return 0;
}

std::uint64_t microseconds(Clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address && *address ? address : kDefaultSystemBusAddress;
}

std::unique_ptr<Hold> inhibitSleep(const std::string& busAddress, const std::string& what,
                                   const std::string& who, const std::string& why,
                                   const std::string& mode) {
  const auto deadline = Clock::now() + kSetUpTimeout;
  sd_bus* rawBus = nullptr;
  int r = sd_bus_new(&rawBus);
  std::unique_ptr<sd_bus, BusDeleter> bus(rawBus);
  if (r < 0) throw noBus(r);
  r = sd_bus_set_address(bus.get(), busAddress.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  // Set before the start, so that the greeting the start sends has it too.
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus.get(), microseconds(kSetUpTimeout));
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) throw noBus(r);

  // Queued until the connection is up, then sent; the loop below drives both.
  Answer answer;
  sd_bus_slot* rawSlot = nullptr;
  r = sd_bus_call_method_async(bus.get(), &rawSlot, "org.freedesktop.login1",
                               "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "Inhibit", onAnswer, &answer, "ssss", what.c_str(), who.c_str(),
                               why.c_str(), mode.c_str());
  std::unique_ptr<sd_bus_slot, SlotDeleter> slot(rawSlot);
  if (r < 0) throw noBus(r);
  while (!answer.came) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) throw noBus(r);
    if (r > 0) continue;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) throw noBus(-ETIMEDOUT);
    r = sd_bus_wait(bus.get(), microseconds(left));
    if (r < 0 && r != -EINTR) throw noBus(r);
  }
  if (answer.fd >= 0) return std::make_unique<InhibitorHold>(answer.fd);
  if (answer.timedOut) throw noBus(-ETIMEDOUT);
  throw std::runtime_error(answer.failure);
}

}  // namespace platform::power
