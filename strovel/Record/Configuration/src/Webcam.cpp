#include <strovel/Configuration/Webcam.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, Webcam& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.deviceId = c.decode<std::string>("deviceId");
  out.maximumWidth = c.decodeIfPresent<std::int64_t>("maximumWidth");
  if (isOlderBuild()) {
    out.averageBitRate = c.decodeIfPresent<std::int64_t>("averageBitRate");
  } else {
    out.codec = c.decodeIfPresent<VideoCodec>("codec");
  }
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const Webcam& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encode("deviceId", value.deviceId);
  c.encodeIfPresent("maximumWidth", value.maximumWidth);
  if (isOlderBuild()) {
    c.encodeIfPresent("averageBitRate", value.averageBitRate);
  } else {
    c.encodeIfPresent("codec", value.codec);
  }
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
