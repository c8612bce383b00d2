/*
 * Turns a preset name into writer settings for video and audio. The preset fixes the codec and the
 * largest picture; a source size and minimum frame duration, if set before videoSettings() is
 * called, shrink the picture and supply a frame rate. Audio settings are the same for each preset
 * and source.
 */
#include <strovel/DeviceRecorders/DeviceOutputSettingsAssistant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include <strovel/Session/AssetWriterSettings.h>

namespace strovel {

namespace {

// Each preset's codec and largest picture.
constexpr std::array<std::tuple<std::string_view, std::string_view, int, int>, 2> kPresets{{
    {DeviceOutputSettingsAssistant::kPreset3840x2160, "h264", 3840, 2160},
    {DeviceOutputSettingsAssistant::kPresetHEVC3840x2160, "hevc", 3840, 2160},
}};

constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
constexpr std::int64_t kAudioBitRate = 128000;

int even(double side) { return std::max(2, static_cast<int>(side) & ~1); }

}  // namespace

std::optional<DeviceOutputSettingsAssistant> DeviceOutputSettingsAssistant::make(
    std::string_view preset) {
  // The name must match exactly; an unknown one gives an empty result, not a default preset.
  for (const auto& [name, codec, width, height] : kPresets) {
    if (name == preset) return DeviceOutputSettingsAssistant(codec, width, height);
  }
  return std::nullopt;
}

// Both sides must be above zero to count; otherwise videoSettings() keeps the preset's full size.
void DeviceOutputSettingsAssistant::setSourceVideoFormat(int width, int height) {
  sourceWidth_ = width;
  sourceHeight_ = height;
}

void DeviceOutputSettingsAssistant::setSourceVideoMinFrameDuration(
    platform::media::MediaTime duration) {
  minFrameDuration_ = duration;
}

std::optional<platform::media::WriterOutputSettings> DeviceOutputSettingsAssistant::videoSettings()
    const {
  double width = presetWidth_, height = presetHeight_;
  if (sourceWidth_ > 0 && sourceHeight_ > 0) {
    // The source's size, scaled down to fit the preset either way round.
    const bool portrait = sourceHeight_ > sourceWidth_;
    const double maxWidth = portrait ? presetHeight_ : presetWidth_;
    const double maxHeight = portrait ? presetWidth_ : presetHeight_;
    // The 1.0 keeps small sources from being enlarged. A 4096x2160 source gives min(1, 0.9375, 1),
    // so 3840x2025, which even() makes 3840x2024.
    const double scale = std::min({1.0, maxWidth / sourceWidth_, maxHeight / sourceHeight_});
    width = sourceWidth_ * scale;
    height = sourceHeight_ * scale;
  }
  std::optional<double> fps;
  // A missing, non-numeric or zero duration leaves the rate unset and also avoids a division by
  // zero. A duration of 1/60 s gives 60 fps, and 2 s gives 0.5, raised to 1.
  if (minFrameDuration_ && minFrameDuration_->isNumeric() && minFrameDuration_->seconds() > 0) {
    fps = std::clamp(1.0 / minFrameDuration_->seconds(), 1.0, 240.0);
  }
  auto settings = AssetWriterSettings::video(std::string(codec_), even(width), even(height),
                                             configuration::VideoCompressionSettings{}, fps)
                      .outputSettings;
  settings.colorProperties = platform::media::VideoColorProperties{};
  return settings;
}

std::optional<platform::media::WriterOutputSettings> DeviceOutputSettingsAssistant::audioSettings()
    const {
  return AssetWriterSettings::audio(kAudioRate, kAudioChannels, kAudioBitRate).outputSettings;
}

}  // namespace strovel
