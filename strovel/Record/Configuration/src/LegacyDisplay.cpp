#include <strovel/Configuration/LegacyDisplay.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, LegacyDisplay& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.displayId = c.decode<std::uint32_t>("displayId");
  out.cropRect = c.decodeIfPresent<CropRect>("cropRect");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
  if (!isOlderBuild()) {
    out.videoCompressionSettings =
        c.decodeIfPresent<VideoCompressionSettings>("videoCompressionSettings");
  }
}

void encode(platform::json::Encoder& encoder, const LegacyDisplay& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("displayId", value.displayId);
  c.encodeIfPresent("cropRect", value.cropRect);
  c.encodeIfPresent("logLevel", value.logLevel);
  if (!isOlderBuild()) {
    c.encodeIfPresent("videoCompressionSettings", value.videoCompressionSettings);
  }
}

}  // namespace strovel::configuration
