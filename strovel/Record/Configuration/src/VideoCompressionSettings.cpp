#include <strovel/Configuration/VideoCompressionSettings.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, VideoCompressionSettings& out) {
  auto c = decoder.container();
  out.averageBitRate = c.decodeIfPresent<std::int64_t>("averageBitRate");
  out.quality = c.decodeIfPresent<double>("quality");
  out.maxKeyFrameInterval = c.decodeIfPresent<std::int64_t>("maxKeyFrameInterval");
  out.profileLevel = c.decodeIfPresent<H264ProfileLevel>("profileLevel");
}

void encode(platform::json::Encoder& encoder, const VideoCompressionSettings& value) {
  auto c = encoder.container();
  c.encodeIfPresent("averageBitRate", value.averageBitRate);
  c.encodeIfPresent("quality", value.quality);
  c.encodeIfPresent("maxKeyFrameInterval", value.maxKeyFrameInterval);
  c.encodeIfPresent("profileLevel", value.profileLevel);
}

}  // namespace strovel::configuration
