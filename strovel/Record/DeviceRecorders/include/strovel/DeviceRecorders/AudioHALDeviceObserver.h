// AudioHALDeviceObserver: watches the PulseAudio source behind one microphone: logs its state
// when capture starts and whenever mute, presence, running state or volume changes, and gives a
// snapshot of that state on demand.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <platform/audio/PulseConnection.h>
#include <platform/concurrency/Observation.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <strovel/Output/AudioHALDeviceSnapshot.h>

namespace strovel {

// The source's change events stand in for property listeners: each event is compared with the
// values last seen, and each changed property is logged once. Exclusive use ("hogMode") has no
// PulseAudio counterpart: it is never in a snapshot and has no listener.
//
// Threads: snapshot() from any thread (it asks the server); start() and stop() from the owner,
// one after the other. Change events are handled on the observer's own serial queue.
//
//   auto observer = AudioHALDeviceObserver::make(pulse, "alsa_input.usb-mic", logger, source);
//   if (observer) observer->start();
//   auto hal = observer ? std::optional(observer->snapshot()) : std::nullopt;
class AudioHALDeviceObserver : public std::enable_shared_from_this<AudioHALDeviceObserver> {
 public:
  using Snapshot = AudioHALDeviceSnapshot;

  // None (with one debug line) when there is no connection or no source of that name.
  static std::shared_ptr<AudioHALDeviceObserver> make(
      std::shared_ptr<platform::audio::PulseConnection> connection,
      std::string captureDeviceUniqueID, platform::log::Logger logger, std::string loggerSource);
  ~AudioHALDeviceObserver();

  // Logs "HAL device state at capture start." and starts listening.
  void start();
  // Ends the listening; snapshots still work afterwards.
  void stop();
  // The state read now. A source that has gone is not alive, and its other values are unknown.
  Snapshot snapshot() const;

  // The snapshot as log metadata: six texts, "unknown" for a value that could not be read.
  static platform::log::Metadata snapshotMetadata(const Snapshot& snapshot);

 private:
  AudioHALDeviceObserver(std::shared_ptr<platform::audio::PulseConnection> connection,
                         std::string deviceUID, platform::log::Logger logger,
                         std::string loggerSource);
  void propertiesMayHaveChanged();  // on listenerQueue_

  const std::shared_ptr<platform::audio::PulseConnection> connection_;
  const std::string deviceUID_;
  const platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::shared_ptr<platform::concurrency::SerialQueue> listenerQueue_;
  std::mutex mutex_;
  platform::concurrency::Observation listener_;  // guarded by mutex_
  std::optional<Snapshot> lastSeen_;             // listenerQueue_ only
};

}  // namespace strovel
