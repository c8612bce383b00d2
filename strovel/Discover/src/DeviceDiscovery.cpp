/*
 * Turns the capture sessions for cameras, microphones and muxed devices into plain sorted records,
 * signals when those lists may have changed, and converts the records to and from JSON. The camera
 * and muxed sessions come from the process-wide device lists, while the microphone session is held
 * here. The list functions pass their session through listOf, which drops suspended devices and
 * marks the default. No list is cached, so a reader of deviceUpdates() calls the list functions
 * again after a signal.
 */
#include <strovel/Discover/DeviceDiscovery.h>

#include <algorithm>

#include <platform/devices/DeviceLists.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Discover/MicrophoneSession.h>
#include <strovel/Utilities/CaptureUtilities.h>
#include <strovel/Utilities/MacModelSpecs.h>

namespace strovel {

using platform::capture::CaptureDevice;
using platform::capture::CaptureDeviceSession;

std::shared_ptr<CaptureDeviceSession> DeviceDiscovery::videoDiscoverySession() {
  return platform::devices::DeviceLists::system().cameras;
}

std::shared_ptr<CaptureDeviceSession> DeviceDiscovery::audioDiscoverySession() {
  // Made on the first call, which the language runs once even when threads race, and then kept;
  // DiscoveryService::prepare() calls in early for that effect.
  static const auto session = makeMicrophoneSession();
  return session;
}

std::shared_ptr<CaptureDeviceSession> DeviceDiscovery::muxedDiscoverySession() {
  return platform::devices::DeviceLists::system().externalDevices;
}

namespace {

// The session's devices that are not suspended, with whether each is the default, sorted by
// name (stable).
template <class Record, class Make>
std::vector<Record> listOf(CaptureDeviceSession& session, Make make) {
  // Read once ahead of the loop, so the records are judged against the same ID; without a default
  // device isDefault stays false throughout.
  const auto defaultID = session.defaultDeviceID();
  std::vector<Record> records;
  for (const auto& device : session.devices()) {
    // A suspended default device is dropped too, so a list can come back with no record marked as
    // default.
    if (device.isSuspended) continue;
    records.push_back(make(device, defaultID && *defaultID == device.uniqueID));
  }
  // "Zoom" (Z is 0x5A) comes before "alpha" (a is 0x61); two microphones both called "USB" keep
  // the order the session gave.
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.name < b.name; });
  return records;
}

}  // namespace

std::vector<DeviceDiscovery::VideoDevice> DeviceDiscovery::getVideoDevices() {
  return listOf<VideoDevice>(*videoDiscoverySession(), [](const CaptureDevice& d, bool isDefault) {
    return VideoDevice{d.localizedName, d.uniqueID, isDefault, false};
  });
}

std::vector<DeviceDiscovery::AudioDevice> DeviceDiscovery::getAudioDevices() {
  std::vector<LidRuleCamera> cameras;
  // Taken from the session instead of getVideoDevices(), because the lid rule is also given the
  // suspended cameras, which listOf leaves out.
  for (const auto& c : videoDiscoverySession()->devices()) {
    cameras.push_back({c.modelID, "", c.isSuspended});
  }
  const bool t2 = MacModelSpecs::isT2MacBook();
  return listOf<AudioDevice>(*audioDiscoverySession(), [&](const CaptureDevice& d, bool isDefault) {
    return AudioDevice{d.localizedName, d.uniqueID, isDefault,
                       isLidClosed(d.uniqueID, t2, cameras)};
  });
}

std::vector<DeviceDiscovery::MuxedDevice> DeviceDiscovery::getMuxedDevices() {
  return listOf<MuxedDevice>(*muxedDiscoverySession(), [](const CaptureDevice& d, bool isDefault) {
    return MuxedDevice{d.localizedName, d.uniqueID, isDefault};
  });
}

platform::concurrency::ObservedStream<DeviceDiscovery::Change> DeviceDiscovery::deviceUpdates() {
  platform::concurrency::ObservedStream<Change> stream;
  auto sink = stream.sink();
  for (const auto& session :
       {muxedDiscoverySession(), videoDiscoverySession(), audioDiscoverySession()}) {
    // The stream keeps each observation, and the callback holds its own copy of the sink. The
    // three sessions are observed before the caller gets the stream, so a change after its first
    // list read still brings a signal.
    stream.keep(session->observeChanges([sink] { sink.send(Change{}); }));
    sink.send(Change{});
  }
  return stream;
}

void encode(platform::json::Encoder& encoder, const DeviceDiscovery::VideoDevice& d) {
  auto c = encoder.container();
  c.encode("name", d.name);
  c.encode("deviceID", d.deviceID);
  c.encode("isDefault", d.isDefault);
  // The older build's cameras carry no running state.
  if (!isOlderBuild()) c.encode("isActive", d.isActive);
}

void encode(platform::json::Encoder& encoder, const DeviceDiscovery::AudioDevice& d) {
  auto c = encoder.container();
  c.encode("name", d.name);
  c.encode("deviceID", d.deviceID);
  c.encode("isDefault", d.isDefault);
  c.encode("warningLidClosed", d.warningLidClosed);
}

void encode(platform::json::Encoder& encoder, const DeviceDiscovery::MuxedDevice& d) {
  auto c = encoder.container();
  c.encode("name", d.name);
  c.encode("deviceID", d.deviceID);
  c.encode("isDefault", d.isDefault);
}

// Fields are assigned one by one, so when a key is missing the ones before it have already been
// overwritten.
void decode(const platform::json::Decoder& decoder, DeviceDiscovery::VideoDevice& d) {
  auto c = decoder.container();
  d.name = c.decode<std::string>("name");
  d.deviceID = c.decode<std::string>("deviceID");
  d.isDefault = c.decode<bool>("isDefault");
  d.isActive = c.decode<bool>("isActive");
}

void decode(const platform::json::Decoder& decoder, DeviceDiscovery::AudioDevice& d) {
  auto c = decoder.container();
  d.name = c.decode<std::string>("name");
  d.deviceID = c.decode<std::string>("deviceID");
  d.isDefault = c.decode<bool>("isDefault");
  d.warningLidClosed = c.decode<bool>("warningLidClosed");
}

void decode(const platform::json::Decoder& decoder, DeviceDiscovery::MuxedDevice& d) {
  auto c = decoder.container();
  d.name = c.decode<std::string>("name");
  d.deviceID = c.decode<std::string>("deviceID");
  d.isDefault = c.decode<bool>("isDefault");
}

}  // namespace strovel
