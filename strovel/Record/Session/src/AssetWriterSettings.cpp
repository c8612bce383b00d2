/*
 * Builds the output settings for a writer's video or audio input and adapts them to what a given
 * asset writer accepts. video() and audio() only fill in values and check nothing. applicable()
 * asks the writer: it returns the settings as they are, or a copy without the refused compression
 * properties, or throws. supportedCompressionPropertyKeys() works apart from these and lists the
 * property keys for a codec code and a size.
 */
#include <strovel/Session/AssetWriterSettings.h>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {

namespace media = platform::media;

namespace {

// The switch has no default case, so a compiler that checks enum switches can point out a level
// added later. Only a value outside the enumerators reaches the empty text at the end.
std::string profileLevelText(configuration::H264ProfileLevel level) {
  using L = configuration::H264ProfileLevel;
  switch (level) {
    case L::baseline30:
      return "H264_Baseline_3_0";
    case L::baseline31:
      return "H264_Baseline_3_1";
    case L::baseline41:
      return "H264_Baseline_4_1";
    case L::baselineAutoLevel:
      return "H264_Baseline_AutoLevel";
    case L::main30:
      return "H264_Main_3_0";
    case L::main31:
      return "H264_Main_3_1";
    case L::main32:
      return "H264_Main_3_2";
    case L::main41:
      return "H264_Main_4_1";
  }
  return "";
}

// Packs four characters with the first in the highest byte: 'a', 'v', 'c', '1' gives 0x61766331.
// The casts through uint8_t keep a negative char from spreading its sign bits over the other
// bytes.
constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

}  // namespace

AssetWriterSettings AssetWriterSettings::video(
    std::string codec, int width, int height,
    const configuration::VideoCompressionSettings& compression,
    std::optional<double> expectedFrameRate) {
  AssetWriterSettings s;
  s.mediaType = media::MediaType::video;
  s.outputSettings.mediaType = media::MediaType::video;
  s.outputSettings.codec = std::move(codec);
  s.outputSettings.width = width;
  s.outputSettings.height = height;
  auto& p = s.outputSettings.compressionProperties;
  namespace k = media::compression;
  // An unset option adds no key at all, so the writer never sees a placeholder value for it.
  if (compression.averageBitRate) p[k::kAverageBitRate] = *compression.averageBitRate;
  if (compression.quality) p[k::kQuality] = *compression.quality;
  if (compression.maxKeyFrameInterval)
    p[k::kMaxKeyFrameInterval] = *compression.maxKeyFrameInterval;
  if (compression.profileLevel) p[k::kProfileLevel] = profileLevelText(*compression.profileLevel);
  if (expectedFrameRate) p[k::kExpectedFrameRate] = *expectedFrameRate;
  // Set whatever the caller passes. Without reordering, frames are decoded in the order in which
  // they are presented.
  p[k::kRealTime] = true;
  p[k::kAllowFrameReordering] = false;
  return s;
}

AssetWriterSettings AssetWriterSettings::audio(int sampleRate, int channelCount,
                                               std::int64_t bitRate) {
  AssetWriterSettings s;
  s.mediaType = media::MediaType::audio;
  s.outputSettings.mediaType = media::MediaType::audio;
  s.outputSettings.codec = "aac";
  s.outputSettings.sampleRate = sampleRate;
  s.outputSettings.channelCount = channelCount;
  s.outputSettings.audioBitRate = bitRate;
  return s;
}

AssetWriterSettings AssetWriterSettings::applicable(const media::AssetWriter& assetWriter,
                                                    const platform::log::Logger& logger,
                                                    std::string_view source) const {
  // Works on a copy whose media type comes from this object, so the inner and outer types agree in
  // everything the writer is asked about.
  media::WriterOutputSettings settings = outputSettings;
  settings.mediaType = mediaType;
  if (assetWriter.canApplyOutputSettings(settings)) return *this;
  media::WriterOutputSettings result = settings;
  if (!settings.compressionProperties.empty()) {
    result.compressionProperties.clear();
    // Tries each property alone on top of the same basic settings. If the writer refuses only the
    // second of three, the first and third are kept.
    for (const auto& entry : settings.compressionProperties) {
      media::WriterOutputSettings alone = settings;
      alone.compressionProperties = {entry};
      if (assetWriter.canApplyOutputSettings(alone)) result.compressionProperties.insert(entry);
    }
  }
  // Asked again because properties accepted one by one may still be refused together, and because
  // the codec or size may be the real obstacle. In both cases this ends in the exception below.
  if (assetWriter.canApplyOutputSettings(result)) {
    logger.warning("AVAssetWriter can't apply every compression property, recording without those.",
                   {{"outputSettings", settings.debugDescription()},
                    {"applicable", result.debugDescription()}},
                   source);
    return AssetWriterSettings{mediaType, result};
  }
  throw StrovelError(
      StrovelError::ErrorType::internalError,
      "AVAssetWriter can't apply the output settings: " + settings.debugDescription());
}

std::optional<std::set<std::string>> supportedCompressionPropertyKeys(std::uint32_t codec,
                                                                      std::int32_t width,
                                                                      std::int32_t height) {
  std::string name;
  if (codec == fourCC('a', 'v', 'c', '1')) name = "h264";
  if (codec == fourCC('h', 'v', 'c', '1') || codec == fourCC('h', 'e', 'v', '1')) name = "hevc";
  // An unknown codec gives nullopt rather than an empty set, so callers can tell "no answer" from
  // "no keys".
  if (name.empty()) return std::nullopt;
  media::WriterOutputSettings probe;
  probe.mediaType = media::MediaType::video;
  probe.codec = name;
  probe.width = width;
  probe.height = height;
  // This writer exists only to be asked. The probe holds no compression properties, so it tests
  // just the codec and size; the keys that follow are a fixed list and are not tested one by one.
  media::AssetWriter writer(media::SegmentedOutput{});
  if (!writer.canApplyOutputSettings(probe)) return std::nullopt;
  namespace k = media::compression;
  std::set<std::string> keys{k::kAverageBitRate,      k::kQuality,
                             k::kMaxKeyFrameInterval, k::kMaxKeyFrameIntervalDuration,
                             k::kExpectedFrameRate,   k::kAllowFrameReordering,
                             k::kProfileLevel,        k::kRealTime};
  // libx265 can keep its groups of pictures closed.
  if (name == "hevc") keys.insert(k::kAllowOpenGOP);
  return keys;
}

}  // namespace strovel
