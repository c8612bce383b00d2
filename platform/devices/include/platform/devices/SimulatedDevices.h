// SimulatedDevices: cameras, attached phones and their capture devices played from a JSON file,
// in place of V4L2 cameras, libimobiledevice and the external capture devices Linux lacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <platform/capture/CameraDevice.h>
#include <platform/capture/CaptureDevices.h>
#include <platform/capture/CaptureInput.h>
#include <platform/devices/MobileDevices.h>

namespace platform::devices {

// The variable that names the simulation file; ignored when unset or empty.
inline constexpr const char* kSimulatedDevicesVariable = "STROVEL_SIMULATED_DEVICES";

// A simulation file that cannot be read or is not of the form below; what() names the file and
// the field.
class SimulationFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file (times are seconds from the process start, 0 to 86400):
//   {"enableDALStatus": -50,
//    "cameras": [{"uniqueID": "...", "name": "...", "node": "/path/of/a/file",
//                 "formats": [{"width": 1280, "height": 720, "fps": 30}]}],
//    "externalDevices": [{"uniqueID", "name", "timeline": [{"at", "listed", "suspended"}],
//                         "video": {"width", "height", "fps",
//                                   "turns": [{"at", "direction": "clockwise"}]},
//                         "audio": {"frequency": 440}}],
//    "mobileEvents": [{"at", "code", "uniqueID", "paired", "properties": {"ProductType": ...}}]}
// Every member is optional. A camera's node is only watched and read, never written. An
// external device is unlisted until its timeline lists it. A camera without formats has one of
// 1280x720 at 30 fps; a device without "video" shows 720x1280 at 30 fps, without "audio" a
// 440 Hz tone. Each turn turns the device's picture a quarter turn ("clockwise" or
// "counterClockwise"), never further than a quarter turn from upright.
class SimulatedDevices {
 public:
  struct Format {
    int width = 1280;
    int height = 720;
    double fps = 30;
  };
  struct Camera {
    std::string uniqueID;
    std::string name;
    std::filesystem::path node;
    std::vector<Format> formats;
  };
  struct Turn {
    double at = 0;
    bool clockwise = true;
  };
  struct DeviceVideo {
    int width = 720;
    int height = 1280;
    double fps = 30;
    std::vector<Turn> turns;  // by time
  };
  struct DeviceAudio {
    double frequency = 440;
  };
  struct TimelineStep {
    double at = 0;
    bool listed = false;
    bool suspended = false;
  };
  struct ExternalDevice {
    std::string uniqueID;
    std::string name;
    std::vector<TimelineStep> timeline;
    DeviceVideo video;
    DeviceAudio audio;
  };
  // The two inputs a muxed device opens as.
  struct DeviceInputs {
    std::shared_ptr<capture::CaptureInput> video;
    std::shared_ptr<capture::CaptureInput> audio;
  };
  struct MobileEvent {
    double at = 0;
    MobileDeviceNotification notification;
  };

  // The most a simulation file holds: a scenario of a few devices and their events takes a few
  // kilobytes, this leaves room for thousands of steps.
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

  // Reads and checks the file. Only a regular file of at most kMaxFileBytes is read: a FIFO, a
  // device or a socket is refused at once, never waited on. Throws SimulationFileError, which
  // names the file and why it cannot be read or is refused.
  static std::shared_ptr<SimulatedDevices> load(const std::filesystem::path& file);
  // Checks `text` as the content of the file `file` (named in the errors). Throws
  // SimulationFileError.
  static std::shared_ptr<SimulatedDevices> parse(std::string_view text,
                                                 const std::filesystem::path& file);
  // The file named by kSimulatedDevicesVariable, or none when it is unset. Throws
  // SimulationFileError.
  static std::shared_ptr<SimulatedDevices> fromEnvironment();

  std::int32_t enableDALStatus() const { return enableDALStatus_; }
  const std::vector<Camera>& cameraList() const { return cameras_; }

  // The cameras (always listed, default the first).
  std::shared_ptr<capture::CaptureDeviceSession> cameras() const;
  // The external muxed capture devices as their timelines list them.
  std::shared_ptr<capture::CaptureDeviceSession> externalDevices() const;
  // The camera of that unique ID at its formats, or none.
  std::shared_ptr<capture::CameraDevice> openCamera(const std::string& uniqueID) const;
  // The device's picture as a video input (upright at its size until the first turn after now,
  // each turn at its time) and its tone as a 48 kHz stereo input; none for an unknown ID.
  std::optional<DeviceInputs> openExternalDevice(const std::string& uniqueID) const;
  // The mobile events, each delivered at its time to every subscriber that exists then.
  std::shared_ptr<MobileDeviceEvents> mobileEvents() const;

  // Seconds since this process started (the simulation's time).
  static double secondsSinceStart();

 private:
  std::int32_t enableDALStatus_ = 0;
  std::vector<Camera> cameras_;
  std::vector<ExternalDevice> externalDevices_;
  std::vector<MobileEvent> mobileEvents_;
};

// The device sources the recorders use: the lists of DeviceLists::system() (the same sessions)
// and what opens a listed device for capture.
struct DeviceSources {
  std::shared_ptr<capture::CaptureDeviceSession> cameras;
  std::shared_ptr<capture::CaptureDeviceSession> externalDevices;
  std::shared_ptr<MobileDeviceEvents> mobileEvents;
  std::int32_t enableDALStatus = 0;
  // The camera of a listed device: the simulation's, else its V4L2 node's (which throws
  // std::runtime_error when the node cannot be opened).
  std::function<std::shared_ptr<capture::CameraDevice>(const capture::CaptureDevice&)> openCamera;
  // The inputs of a listed muxed device: the simulation's, else none.
  std::function<std::optional<SimulatedDevices::DeviceInputs>(const capture::CaptureDevice&)>
      openExternalDevice;

  // Made once per process. Throws SimulationFileError for a bad simulation file.
  static const DeviceSources& system();
};

}  // namespace platform::devices
