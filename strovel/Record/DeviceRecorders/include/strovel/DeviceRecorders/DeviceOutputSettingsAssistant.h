// DeviceOutputSettingsAssistant: proposes writer output settings for a camera's or an attached
// device's capture from a preset of our own: H.264 or HEVC video at the source's size and frame
// rate, and AAC sound.
#pragma once

#include <optional>
#include <string_view>

#include <platform/media/MediaTime.h>
#include <platform/media/WriterOutputSettings.h>

namespace strovel {

//   auto assistant =
//   DeviceOutputSettingsAssistant::make(DeviceOutputSettingsAssistant::kPreset3840x2160);
//   assistant->setSourceVideoFormat(1280, 720);
//   assistant->setSourceVideoMinFrameDuration(MediaTime(1, 30));
//   auto video = assistant->videoSettings();  // H.264, 1280x720, 30 fps expected
class DeviceOutputSettingsAssistant {
 public:
  // H.264 (libx264) up to 3840x2160.
  static constexpr std::string_view kPreset3840x2160 = "3840x2160";
  // HEVC (libx265, Main profile) up to 3840x2160.
  static constexpr std::string_view kPresetHEVC3840x2160 = "HEVC3840x2160";

  // None for a preset outside the table.
  static std::optional<DeviceOutputSettingsAssistant> make(std::string_view preset);

  void setSourceVideoFormat(int width, int height);
  void setSourceVideoMinFrameDuration(platform::media::MediaTime duration);
  // The preset's video at the source's size (scaled down to fit the preset, even sides), the
  // preset's size without a source; with the BT.709 colour tags and no rate of its own (the
  // encoder's quality), expecting the source's frame rate.
  std::optional<platform::media::WriterOutputSettings> videoSettings() const;
  // AAC, 48 kHz stereo at 128 kbit/s.
  std::optional<platform::media::WriterOutputSettings> audioSettings() const;

 private:
  DeviceOutputSettingsAssistant(std::string_view codec, int width, int height)
      : codec_(codec), presetWidth_(width), presetHeight_(height) {}

  std::string_view codec_;
  int presetWidth_;
  int presetHeight_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  std::optional<platform::media::MediaTime> minFrameDuration_;
};

}  // namespace strovel
