/*
 * Looks up a bit rate per channel by preset name and combines it with the source's format into AAC
 * settings. The setter stores values unchecked, and the range check waits until the settings are
 * asked for.
 */
#include <strovel/TarnwellRecorders/OutputSettingsAssistant.h>

#include <array>
#include <utility>

namespace strovel {

namespace {

// The presets and the AAC bit rate each proposes per channel.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 2> kPresets{{
    {OutputSettingsAssistant::kPreset1920x1080, 64'000},
    {OutputSettingsAssistant::kPreset3840x2160, 96'000},
}};

// The rates and channel counts the AAC encoder takes.
constexpr int kMaxSampleRate = 96'000;
constexpr int kMaxChannels = 8;

}  // namespace

std::optional<OutputSettingsAssistant> OutputSettingsAssistant::make(std::string_view preset) {
  for (const auto& [name, bitRate] : kPresets) {
    if (name == preset) return OutputSettingsAssistant(bitRate);
  }
  return std::nullopt;
}

void OutputSettingsAssistant::setSourceAudioFormat(int sampleRate, int channelCount) {
  sampleRate_ = sampleRate;
  channelCount_ = channelCount;
}

std::optional<platform::media::WriterOutputSettings> OutputSettingsAssistant::audioSettings()
    const {
  // Covers both a format that was never set, since the fields start at 0, and one outside the
  // encoder's limits. The bounds themselves are accepted: 96000 Hz with 8 channels passes.
  if (sampleRate_ <= 0 || sampleRate_ > kMaxSampleRate || channelCount_ <= 0 ||
      channelCount_ > kMaxChannels) {
    return std::nullopt;
  }
  platform::media::WriterOutputSettings settings;
  settings.mediaType = platform::media::MediaType::audio;
  settings.codec = "aac";
  settings.sampleRate = sampleRate_;
  settings.channelCount = channelCount_;
  // For a stereo source the 1920x1080 preset gives 64000 * 2 = 128000, and the 3840x2160 preset
  // gives 96000 * 2 = 192000.
  settings.audioBitRate = audioBitRatePerChannel_ * channelCount_;
  return settings;
}

}  // namespace strovel
