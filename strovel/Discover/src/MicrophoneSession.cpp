#include <strovel/Discover/MicrophoneSession.h>

#include <future>
#include <mutex>
#include <thread>

#include <platform/audio/PulseConnection.h>

namespace strovel {
namespace {

using platform::audio::PulseConnection;
using platform::capture::CaptureDevice;
using platform::capture::CaptureMediaType;

class MicrophoneSession : public platform::capture::CaptureDeviceSession {
 public:
  // Begins connecting at once, on a thread of its own: the first request waits for that. The
  // thread holds nothing of the session's (only the promise), so nothing waits for it: not a
  // session let go while it connects, nor a process that ends early.
  MicrophoneSession() {
    std::promise<std::shared_ptr<PulseConnection>> connected;
    pending_ = connected.get_future();
    std::thread([connected = std::move(connected)]() mutable {
      connected.set_value(connectOrNone());
    }).detach();
  }

  std::vector<CaptureDevice> devices() override {
    std::vector<CaptureDevice> list;
    for (const auto& s : sources()) {
      if (!s.monitorOfSink) list.push_back(toDevice(s));
    }
    return list;
  }

  std::optional<std::string> defaultDeviceID() override {
    auto pulse = connection();
    if (!pulse) return std::nullopt;
    try {
      return pulse->defaultSourceName();
    } catch (const platform::audio::PulseError&) {
      return std::nullopt;
    }
  }

  platform::concurrency::Observation observeChanges(std::function<void()> onChange) override {
    auto pulse = connection();
    if (!pulse) return {};
    try {
      return pulse->observeSourceChanges(std::move(onChange));
    } catch (const platform::audio::PulseError&) {
      return {};
    }
  }

  std::optional<CaptureDevice> deviceWithUniqueID(const std::string& uniqueID) override {
    auto pulse = connection();
    if (!pulse) return std::nullopt;
    try {
      if (auto s = pulse->source(uniqueID)) return toDevice(*s);
    } catch (const platform::audio::PulseError&) {
    }
    return std::nullopt;
  }

 private:
  static CaptureDevice toDevice(const platform::audio::PulseSource& s) {
    return {s.name, s.description, s.driver, {CaptureMediaType::audio}, false, {}};
  }

  std::vector<platform::audio::PulseSource> sources() {
    auto pulse = connection();
    if (!pulse) return {};
    try {
      return pulse->sources();
    } catch (const platform::audio::PulseError&) {
      return {};
    }
  }

  static std::shared_ptr<PulseConnection> connectOrNone() {
    try {
      return PulseConnection::connect("strovel");
    } catch (const platform::audio::PulseError&) {
      return nullptr;
    }
  }

  // The live connection, made again when the last one was lost; none without a server.
  std::shared_ptr<PulseConnection> connection() {
    std::lock_guard lock(mutex_);
    if (pending_.valid()) connection_ = pending_.get();
    if (!connection_ || !connection_->isConnected()) connection_ = connectOrNone();
    return connection_;
  }

  std::mutex mutex_;
  std::future<std::shared_ptr<PulseConnection>> pending_;  // the first one; guarded by mutex_
  std::shared_ptr<PulseConnection> connection_;            // guarded by mutex_
};

}  // namespace

std::shared_ptr<platform::capture::CaptureDeviceSession> makeMicrophoneSession() {
  return std::make_shared<MicrophoneSession>();
}

}  // namespace strovel
