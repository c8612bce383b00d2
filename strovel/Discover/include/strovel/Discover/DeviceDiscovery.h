// DeviceDiscovery: the cameras, microphones and muxed capture devices that can be recorded now,
// and a stream of signals whenever those lists may have changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <platform/capture/CaptureDevices.h>
#include <platform/concurrency/ObservedStream.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace strovel {

// Cameras are V4L2 capture nodes (or the simulation's), microphones the PulseAudio server's
// sources that monitor no sink, muxed devices the attached phones' capture devices (simulated
// only). Each list leaves out suspended devices and comes sorted by name (byte order of the
// UTF-8 text, so upper case before lower case), equal names in the session's order.
struct DeviceDiscovery {
  struct VideoDevice {
    std::string name;
    std::string deviceID;
    bool isDefault = false;
    bool isActive = false;  // always false as read here; the discover service fills it in
    bool operator==(const VideoDevice&) const = default;
  };
  struct AudioDevice {
    std::string name;
    std::string deviceID;
    bool isDefault = false;
    bool warningLidClosed = false;
    bool operator==(const AudioDevice&) const = default;
  };
  struct MuxedDevice {
    std::string name;
    std::string deviceID;
    bool isDefault = false;
    bool operator==(const MuxedDevice&) const = default;
  };
  // A change signal carries nothing.
  struct Change {};

  static std::vector<VideoDevice> getVideoDevices();
  static std::vector<AudioDevice> getAudioDevices();
  static std::vector<MuxedDevice> getMuxedDevices();

  // A new stream: three signals at once (muxed, video, audio), then one per change of any list
  // or of a device's suspension. Dropping it ends its observations.
  static platform::concurrency::ObservedStream<Change> deviceUpdates();

  // The sessions behind the lists, made once; the recorders look their devices up in them.
  static std::shared_ptr<platform::capture::CaptureDeviceSession> videoDiscoverySession();
  static std::shared_ptr<platform::capture::CaptureDeviceSession> audioDiscoverySession();
  static std::shared_ptr<platform::capture::CaptureDeviceSession> muxedDiscoverySession();
};

// JSON in field order; decoding requires every key.
void encode(platform::json::Encoder& encoder, const DeviceDiscovery::VideoDevice& device);
void encode(platform::json::Encoder& encoder, const DeviceDiscovery::AudioDevice& device);
void encode(platform::json::Encoder& encoder, const DeviceDiscovery::MuxedDevice& device);
void decode(const platform::json::Decoder& decoder, DeviceDiscovery::VideoDevice& device);
void decode(const platform::json::Decoder& decoder, DeviceDiscovery::AudioDevice& device);
void decode(const platform::json::Decoder& decoder, DeviceDiscovery::MuxedDevice& device);

}  // namespace strovel
