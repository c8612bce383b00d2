#include <strovel/Configuration/Display.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Display& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.displayId = c.decode<std::uint32_t>("displayId");
  out.cropRect = c.decodeIfPresent<CropRect>("cropRect");
  out.includedWindowIds = c.decodeIfPresent<std::vector<std::uint32_t>>("includedWindowIds");
  out.excludedWindowIds = c.decodeIfPresent<std::vector<std::uint32_t>>("excludedWindowIds");
  out.excludeFinderDesktopIcons = c.decodeIfPresent<bool>("excludeFinderDesktopIcons");
  out.excludeDockDesktopIcons = c.decodeIfPresent<bool>("excludeDockDesktopIcons");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
  if (!isOlderBuild()) {
    out.videoCompressionSettings =
        c.decodeIfPresent<VideoCompressionSettings>("videoCompressionSettings");
  }
}

void encode(platform::json::Encoder& encoder, const Display& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("displayId", value.displayId);
  c.encodeIfPresent("cropRect", value.cropRect);
  c.encodeIfPresent("includedWindowIds", value.includedWindowIds);
  c.encodeIfPresent("excludedWindowIds", value.excludedWindowIds);
  c.encodeIfPresent("excludeFinderDesktopIcons", value.excludeFinderDesktopIcons);
  c.encodeIfPresent("excludeDockDesktopIcons", value.excludeDockDesktopIcons);
  c.encodeIfPresent("logLevel", value.logLevel);
  if (!isOlderBuild()) {
    c.encodeIfPresent("videoCompressionSettings", value.videoCompressionSettings);
  }
}

}  // namespace strovel::configuration
