// DeviceError: why a capture engine, or a recorder looking for its device, cannot go on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace strovel {

class DeviceError : public std::exception {
 public:
  enum class Case {
    cantFindDevice = 1,
    cantAddDeviceToSession,
    cantAddOutputToSession,
    cantFindEnabledConnection,
    unexpectedFramerate,
    missingFormatDescription,
    missingImageBuffer,
  };

  static DeviceError cantFindDevice(std::string deviceId);
  static DeviceError make(Case kind);

  Case kind() const { return kind_; }
  // The device id of cantFindDevice; empty otherwise.
  const std::string& deviceId() const { return deviceId_; }
  // "DeviceError.missingImageBuffer", "DeviceError.cantFindDevice(\"<id>\")".
  const std::string& localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  DeviceError(Case kind, std::string deviceId);
  Case kind_;
  std::string deviceId_;
  std::string text_;
};

// The pool of turned frames could not be made (with the status of the failure).
class CVPixelBufferPoolError : public std::exception {
 public:
  enum class Case { createFailed = 1, createPixelBufferFailed };
  CVPixelBufferPoolError(Case kind, std::int32_t status);
  Case kind() const { return kind_; }
  std::int32_t status() const { return status_; }
  // "CVPixelBufferPoolError.createFailed(-6661)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Case kind_;
  std::int32_t status_;
  std::string text_;
};

}  // namespace strovel
