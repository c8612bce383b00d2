// PulseConnection: one connection to the PulseAudio server, with its source list, its default
// source and a signal when either changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <platform/concurrency/Observation.h>

namespace platform::audio {

// The server cannot be reached, or a request failed; what() says which, with the server's
// error text.
class PulseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One source of the server. A monitor source (of a sink) has `monitorOfSink`.
struct PulseSource {
  std::uint32_t index = 0;
  std::string name;         // the source name, which streams are opened by
  std::string description;  // the human-readable name
  std::string driver;       // the module that made it ("module-null-sink.c")
  std::optional<std::uint32_t> monitorOfSink;
  // Whether the source is suspended. PulseAudio suspends idle sources on its own too, so this is
  // not a sign of an unusable device.
  bool suspended = false;
  // The device state: running = the source is capturing for some stream; volume is the average
  // over the channels, 1 at full (PA_VOLUME_NORM).
  bool running = false;
  bool muted = false;
  float volume = 1.0f;
  int sampleRate = 0;
  int channelCount = 0;
};

// One client of the server (an application connected to it) and the process it says it is.
struct PulseClient {
  std::uint32_t index = 0;
  std::string name;            // application.name
  std::int32_t processId = 0;  // application.process.id; 0 when it does not say
};

// Threads: every member may be called from any thread; requests are serialised on the
// connection's own event thread ("pulse-mainloop"). Change handlers run on that thread and must
// not wait for requests of this connection.
//
//   auto pulse = PulseConnection::connect("strovel");
//   for (const auto& s : pulse->sources()) if (!s.monitorOfSink) use(s.name, s.description);
//   auto token = pulse->observeSourceChanges([&] { dirty = true; });
class PulseConnection {
 public:
  // Connects to the server of $PULSE_SERVER (or the user's default) without starting one.
  // Throws PulseError when no server answers within `timeout`.
  static std::shared_ptr<PulseConnection> connect(
      const std::string& applicationName,
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // False once the server has gone away; every request then throws.
  bool isConnected() const;

  // The server's sources, in index order. Throws PulseError.
  std::vector<PulseSource> sources();
  // The source of that name (monitors too), or none. Throws PulseError.
  std::optional<PulseSource> source(const std::string& name);
  // The server's default source name, if it has one. Throws PulseError.
  std::optional<std::string> defaultSourceName();
  // The server's clients, in index order. Throws PulseError.
  std::vector<PulseClient> clients();

  // `onChange` runs whenever a source comes, goes or changes, when the server's defaults
  // change, and once when the connection is lost.
  [[nodiscard]] concurrency::Observation observeSourceChanges(std::function<void()> onChange);

  struct Impl;
  // The event loop and context, for the capture streams of this layer.
  Impl& impl() { return *impl_; }

 private:
  friend class PulseRecordStream;
  friend class PulsePlaybackStream;
  explicit PulseConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
