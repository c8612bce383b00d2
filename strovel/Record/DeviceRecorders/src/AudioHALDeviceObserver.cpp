/*
 * Logs the state of one PulseAudio source when observation starts and the differences seen
 * afterwards. start() takes a snapshot as the baseline and subscribes to source changes; each
 * event queues a comparison on a serial queue, which reads a new snapshot, logs one line per
 * property that differs and keeps the snapshot as the next baseline. The baseline is used on that
 * queue only, while the subscription token is guarded by the mutex. A server error while reading
 * gives values logged as "unknown" instead of an exception.
 */
#include <strovel/DeviceRecorders/AudioHALDeviceObserver.h>

#include <charconv>
#include <functional>
#include <vector>

namespace strovel {

namespace {

std::string boolText(const std::optional<bool>& value) {
  if (!value) return "unknown";
  return *value ? "true" : "false";
}

// The float's shortest text that reads back to it, with at least one digit after the point.
std::string floatText(float value) {
  // 1 is written "1" and becomes "1.0"; 0.5 stays as it is. The "n" in the search set keeps "inf"
  // and "nan" from getting a ".0", and the "e" does the same for exponents.
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  if (ec != std::errc()) return "unknown";
  std::string out(text, end);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

// A null `changed` marks a property that cannot be observed: start() logs it as skipped and the
// comparison passes over it.
struct ObservedProperty {
  const char* name;
  std::function<bool(const AudioHALDeviceSnapshot&, const AudioHALDeviceSnapshot&)> changed;
};

// The listened properties in their order; hogMode has no counterpart on PulseAudio. Never
// destroyed: an observer's queue may still read the table while the process exits.
const std::vector<ObservedProperty>& observedProperties() {
  // The compared values may be unset, so going from known to unknown, or back, counts as a change
  // too.
  static const auto* const kProperties = new std::vector<ObservedProperty>{
      {"mute", [](const auto& a, const auto& b) { return a.isMuted != b.isMuted; }},
      {"isAlive", [](const auto& a, const auto& b) { return a.isAlive != b.isAlive; }},
      {"isRunning", [](const auto& a, const auto& b) { return a.isRunning != b.isRunning; }},
      {"hogMode", nullptr},
      {"inputVolume", [](const auto& a, const auto& b) { return a.inputVolume != b.inputVolume; }},
  };
  return *kProperties;
}

}  // namespace

// Returns null without a connection, when the lookup throws, or when the server has no such
// source, so callers must check the result. The observer has to be owned by a shared_ptr because
// start() takes a weak pointer to it.
std::shared_ptr<AudioHALDeviceObserver> AudioHALDeviceObserver::make(
    std::shared_ptr<platform::audio::PulseConnection> connection, std::string captureDeviceUniqueID,
    platform::log::Logger logger, std::string loggerSource) {
  bool found = false;
  if (connection) {
    try {
      found = connection->source(captureDeviceUniqueID).has_value();
    } catch (const platform::audio::PulseError&) {
    }
  }
  if (!found) {
    logger.debug("AudioHALDeviceObserver: no HAL device found for uniqueID, observation disabled.",
                 {{"captureDeviceUniqueID", captureDeviceUniqueID}}, loggerSource);
    return nullptr;
  }
  return std::shared_ptr<AudioHALDeviceObserver>(
      new AudioHALDeviceObserver(std::move(connection), std::move(captureDeviceUniqueID),
                                 std::move(logger), std::move(loggerSource)));
}

AudioHALDeviceObserver::AudioHALDeviceObserver(
    std::shared_ptr<platform::audio::PulseConnection> connection, std::string deviceUID,
    platform::log::Logger logger, std::string loggerSource)
    : connection_(std::move(connection)),
      deviceUID_(std::move(deviceUID)),
      logger_(std::move(logger)),
      loggerSource_(std::move(loggerSource)),
      listenerQueue_(std::make_shared<platform::concurrency::SerialQueue>(
          "AudioHALDeviceObserver." + deviceUID_)) {}

// The subscription is cancelled first, then the empty block waits behind those already queued.
// Their weak pointer no longer locks by now, so they compare nothing.
AudioHALDeviceObserver::~AudioHALDeviceObserver() {
  stop();
  listenerQueue_->sync([] {});
}

// Tells two cases apart: if the server cannot be asked, everything but the ID stays unset; if it
// answers that the source is gone, isAlive is false and the rest stays unset. hogModePid is not
// filled in here and is therefore logged as "unknown".
AudioHALDeviceObserver::Snapshot AudioHALDeviceObserver::snapshot() const {
  Snapshot s;
  s.deviceID = deviceUID_;
  std::optional<platform::audio::PulseSource> source;
  try {
    source = connection_->source(deviceUID_);
  } catch (const platform::audio::PulseError&) {
    return s;  // nothing can be read
  }
  s.isAlive = source.has_value();
  if (source) {
    s.isMuted = source->muted;
    s.isRunning = source->running;
    s.inputVolume = source->volume;
  }
  return s;
}

platform::log::Metadata AudioHALDeviceObserver::snapshotMetadata(const Snapshot& s) {
  return {
      {"deviceID", s.deviceID},
      {"isMuted", boolText(s.isMuted)},
      {"isAlive", boolText(s.isAlive)},
      {"isRunning", boolText(s.isRunning)},
      {"hogModePid", s.hogModePid ? std::to_string(*s.hogModePid) : std::string("unknown")},
      {"inputVolume", s.inputVolume ? floatText(*s.inputVolume) : std::string("unknown")},
  };
}

void AudioHALDeviceObserver::start() {
  const Snapshot now = snapshot();
  if (logger_.isEnabled(platform::log::LogLevel::notice)) {
    logger_.notice("HAL device state at capture start.", snapshotMetadata(now), loggerSource_);
  }
  for (const auto& property : observedProperties()) {
    if (!property.changed) {
      logger_.debug("HAL property not supported on device, skipping listener.",
                    {{"property", property.name}, {"deviceID", deviceUID_}}, loggerSource_);
    }
  }
  // Written on the queue because the comparisons read it there, and before subscribing, so the
  // first event has a baseline. A change that falls between the snapshot and the subscription
  // shows up at the next event. sync() also keeps `now`, captured by reference, alive long enough.
  listenerQueue_->sync([&] { lastSeen_ = now; });
  // The callback holds the queue strongly but the observer weakly: the subscription does not keep
  // the observer alive, and a late event still has a queue to post to.
  std::weak_ptr<AudioHALDeviceObserver> weak = weak_from_this();
  auto queue = listenerQueue_;
  platform::concurrency::Observation token;
  try {
    // Change events arrive on the connection's event thread, which must not wait for the
    // server: the comparison runs on the observer's queue.
    token = connection_->observeSourceChanges([weak, queue] {
      queue->async([weak] {
        if (auto self = weak.lock()) self->propertiesMayHaveChanged();
      });
    });
  } catch (const platform::audio::PulseError& error) {
    // Not fatal: the start line has been logged, and only the later changes go unreported.
    logger_.warning("Failed to add HAL property listener.",
                    {{"property", "all"}, {"deviceID", deviceUID_}, {"status", error.what()}},
                    loggerSource_);
    return;
  }
  std::lock_guard lock(mutex_);
  listener_ = std::move(token);
}

// The token is taken out under the lock but cancelled outside it, so mutex_ is not held however
// long cancel() takes. A comparison queued earlier may still run and log after this returns.
void AudioHALDeviceObserver::stop() {
  platform::concurrency::Observation token;
  {
    std::lock_guard lock(mutex_);
    token = std::move(listener_);
  }
  token.cancel();
}

// Runs on listenerQueue_. An event does not say what changed, so each property is compared: a mute
// and a volume change found together give two lines with the same snapshot, and an event without a
// difference gives none.
void AudioHALDeviceObserver::propertiesMayHaveChanged() {
  const Snapshot now = snapshot();
  const Snapshot before = lastSeen_.value_or(Snapshot{});
  // Updated even when notices are off, so that once they are on again the comparison is with the
  // latest state and not with an old one.
  lastSeen_ = now;
  if (!logger_.isEnabled(platform::log::LogLevel::notice)) return;
  for (const auto& property : observedProperties()) {
    if (!property.changed || !property.changed(before, now)) continue;
    auto metadata = snapshotMetadata(now);
    metadata.insert_or_assign("property", property.name);
    logger_.notice("HAL property changed.", metadata, loggerSource_);
  }
}

}  // namespace strovel
