/*
 * Supplies the platform parts a microphone recorder needs as replaceable functions, by default
 * backed by PulseAudio. The inputs, format readings and observers made here share one server
 * connection, which is made again on the next request after it is lost. A caller may set single
 * parts and let completed() take the rest from system(). Without a server, making an input throws,
 * while reading or observing a format gives an empty result.
 */
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>

#include <mutex>

#include <platform/audio/PulseConnection.h>
#include <platform/capture/PulseCaptureInput.h>
#include <strovel/Discover/MicrophoneSession.h>

namespace strovel {

namespace {

using platform::audio::PulseConnection;
using platform::audio::PulseError;

// One server connection for the inputs and observers of a program, made when first needed and
// again when the last one was lost.
std::shared_ptr<PulseConnection> sharedConnection() {
  static std::mutex mutex;
  static std::shared_ptr<PulseConnection> connection;
  // Held across the connect, so two callers arriving together share one connection instead of
  // opening one each.
  std::lock_guard lock(mutex);
  if (!connection || !connection->isConnected()) {
    try {
      connection = PulseConnection::connect("strovel");
    } catch (const PulseError&) {
      connection.reset();
    }
  }
  return connection;
}

// Reads what the server reports for one source. No connection, an unknown source, a rate or count
// of zero and a server error all give none, so callers need only one check.
std::optional<MicrophoneFormat> sourceFormat(const std::shared_ptr<PulseConnection>& pulse,
                                             const std::string& name) {
  if (!pulse) return std::nullopt;
  try {
    auto source = pulse->source(name);
    if (!source || source->sampleRate <= 0 || source->channelCount <= 0) return std::nullopt;
    return MicrophoneFormat{source->sampleRate, source->channelCount};
  } catch (const PulseError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string MicrophoneFormat::description() const {
  return "PCM float32, " + std::to_string(sampleRate) + " Hz, " + std::to_string(channelCount) +
         (channelCount == 1 ? " channel" : " channels");
}

MicrophoneCaptureBackend MicrophoneCaptureBackend::system() {
  MicrophoneCaptureBackend backend;
  backend.accessGranted = [] { return true; };
  backend.devices = makeMicrophoneSession();
  backend.makeInput = [](const platform::capture::CaptureDevice& device)
      -> std::shared_ptr<platform::capture::CaptureInput> {
    auto pulse = sharedConnection();
    if (!pulse) throw PulseError("the PulseAudio server does not answer");
    return std::make_shared<platform::capture::PulseCaptureInput>(pulse, device.uniqueID);
  };
  backend.activeFormat = [](const platform::capture::CaptureDevice& device) {
    return sourceFormat(sharedConnection(), device.uniqueID);
  };
  backend.observeActiveFormat = [](const platform::capture::CaptureDevice& device,
                                   std::function<void(const MicrophoneFormat&)> onChange) {
    auto pulse = sharedConnection();
    if (!pulse) return platform::concurrency::Observation();
    // This first reading is the baseline for the observer. A change from 48000 Hz to 44100 Hz
    // calls onChange once, and further events that still read 44100 Hz are dropped.
    auto last =
        std::make_shared<std::optional<MicrophoneFormat>>(sourceFormat(pulse, device.uniqueID));
    auto queue = std::make_shared<platform::concurrency::SerialQueue>("MicrophoneActiveFormat");
    std::weak_ptr<PulseConnection> weak = pulse;
    try {
      // Change events come on the connection's event thread, which must not wait for the
      // server: the format is read on a queue of its own.
      auto token =
          pulse->observeSourceChanges([weak, queue, last, name = device.uniqueID, onChange] {
            queue->async([weak, last, name, onChange] {
              auto now = sourceFormat(weak.lock(), name);
              // A source that cannot be read leaves the last format in place, so if it comes back
              // unchanged nothing is reported.
              if (!now || now == *last) return;
              *last = now;
              onChange(*now);
            });
          });
      return platform::concurrency::Observation(
          [token = std::make_shared<platform::concurrency::Observation>(std::move(token)), queue] {
            // Cancelling comes before the empty sync, so that no new event queues a reading behind
            // it and the readings already queued finish before the cancel returns.
            token->cancel();
            queue->sync([] {});
          });
    } catch (const PulseError&) {
      return platform::concurrency::Observation();
    }
  };
  backend.makeObserver = [](const std::string& uniqueID, const platform::log::Logger& logger,
                            const std::string& source) {
    return AudioHALDeviceObserver::make(sharedConnection(), uniqueID, logger, source);
  };
  return backend;
}

MicrophoneCaptureBackend MicrophoneCaptureBackend::completed() const {
  MicrophoneCaptureBackend out = *this;
  const bool complete =
      accessGranted && devices && makeInput && activeFormat && observeActiveFormat && makeObserver;
  // system() is called only when a part is missing, so a fully supplied backend creates no default
  // device session.
  if (complete) return out;
  MicrophoneCaptureBackend defaults = system();
  if (!out.accessGranted) out.accessGranted = defaults.accessGranted;
  if (!out.devices) out.devices = defaults.devices;
  if (!out.makeInput) out.makeInput = defaults.makeInput;
  if (!out.activeFormat) out.activeFormat = defaults.activeFormat;
  if (!out.observeActiveFormat) out.observeActiveFormat = defaults.observeActiveFormat;
  if (!out.makeObserver) out.makeObserver = defaults.makeObserver;
  return out;
}

}  // namespace strovel
