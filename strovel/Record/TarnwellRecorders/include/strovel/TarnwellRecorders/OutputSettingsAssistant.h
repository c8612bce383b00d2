// OutputSettingsAssistant: proposes writer output settings from a preset and the source's audio
// format: AAC at the source's own rate and channel count.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <platform/media/WriterOutputSettings.h>

namespace strovel {

//   auto assistant = OutputSettingsAssistant::make(OutputSettingsAssistant::kPreset1920x1080);
//   assistant->setSourceAudioFormat(48000, 2);
//   auto settings = assistant->audioSettings();  // AAC, 48000 Hz, 2 channels
class OutputSettingsAssistant {
 public:
  static constexpr std::string_view kPreset1920x1080 = "1920x1080";
  static constexpr std::string_view kPreset3840x2160 = "3840x2160";

  // None for a preset outside the table.
  static std::optional<OutputSettingsAssistant> make(std::string_view preset);

  void setSourceAudioFormat(int sampleRate, int channelCount);
  // None until a usable source format is set.
  std::optional<platform::media::WriterOutputSettings> audioSettings() const;

 private:
  explicit OutputSettingsAssistant(std::int64_t audioBitRatePerChannel)
      : audioBitRatePerChannel_(audioBitRatePerChannel) {}

  std::int64_t audioBitRatePerChannel_;
  int sampleRate_ = 0;
  int channelCount_ = 0;
};

}  // namespace strovel
