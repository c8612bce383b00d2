// AssetWriterSettings: how a session's media is to be encoded: the media type and the writer
// input's output settings, made applicable to the actual asset writer before use.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <platform/log/Logger.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/MediaType.h>
#include <platform/media/WriterOutputSettings.h>
#include <strovel/Configuration/VideoCompressionSettings.h>

namespace strovel {

struct AssetWriterSettings {
  platform::media::MediaType mediaType = platform::media::MediaType::unknown;
  platform::media::WriterOutputSettings outputSettings;

  // H.264 ("h264") or HEVC ("hevc") video of the given size, with the compression properties
  // that the configuration carries (each one absent stays at the encoder's default).
  static AssetWriterSettings video(std::string codec, int width, int height,
                                   const configuration::VideoCompressionSettings& compression,
                                   std::optional<double> expectedFrameRate = std::nullopt);
  // AAC sound.
  static AssetWriterSettings audio(int sampleRate, int channelCount, std::int64_t bitRate = 0);

  // The settings to use with `assetWriter`: unchanged when it can apply them; otherwise
  // without the compression properties it cannot apply (each judged alone), with a warning
  // under `source`. Throws StrovelError internalError "AVAssetWriter can't apply the output
  // settings: <settings>" when even that does not help.
  AssetWriterSettings applicable(const platform::media::AssetWriter& assetWriter,
                                 const platform::log::Logger& logger,
                                 std::string_view source) const;

  bool operator==(const AssetWriterSettings&) const = default;
};

// The compression property keys that the encoder of `codec` (a four-character code: 'avc1',
// 'hvc1') supports at the given size; none for a codec or size it cannot encode.
std::optional<std::set<std::string>> supportedCompressionPropertyKeys(std::uint32_t codec,
                                                                      std::int32_t width,
                                                                      std::int32_t height);

}  // namespace strovel
