// logind's inhibitor lock over sd-bus: Inhibit() on the Manager returns a descriptor that holds
// the lock until it is closed.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "Holds.h"

namespace platform::power {
namespace {

constexpr std::uint64_t kCallTimeoutUs = 2'000'000;

std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

class InhibitorHold final : public Hold {
 public:
  explicit InhibitorHold(int fd) : fd_(fd) {}
  ~InhibitorHold() override { ::close(fd_); }

 private:
  int fd_;
};

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

std::unique_ptr<Hold> inhibitSleep(const std::string& what, const std::string& who,
                                   const std::string& why, const std::string& mode) {
  sd_bus* rawBus = nullptr;
  int r = sd_bus_open_system(&rawBus);
  std::unique_ptr<sd_bus, BusDeleter> bus(rawBus);
  if (r < 0) throw std::runtime_error("no system bus (" + errnoText(r) + ")");
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &error, &rawReply, "ssss",
                         what.c_str(), who.c_str(), why.c_str(), mode.c_str());
  std::unique_ptr<sd_bus_message, MessageDeleter> reply(rawReply);
  if (r < 0) {
    std::string detail = error.name ? std::string(error.name) : errnoText(r);
    if (error.message) detail += std::string(": ") + error.message;
    sd_bus_error_free(&error);
    throw std::runtime_error("logind refused the inhibitor (" + detail + ")");
  }
  int fd = -1;
  r = sd_bus_message_read(reply.get(), "h", &fd);
  if (r < 0) throw std::runtime_error("logind's answer holds no descriptor (" + errnoText(r) + ")");
  // The descriptor belongs to the message: keep a copy of our own, not inherited by children.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) throw std::runtime_error("the inhibitor's descriptor cannot be kept");
  return std::make_unique<InhibitorHold>(own);
}

}  // namespace platform::power
