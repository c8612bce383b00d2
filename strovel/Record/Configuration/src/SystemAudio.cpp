#include <strovel/Configuration/SystemAudio.h>

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, SystemAudio& out) {
  auto c = decoder.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.includedProcessIds = c.decodeIfPresent<std::vector<std::int32_t>>("includedProcessIds");
  out.excludedProcessIds = c.decodeIfPresent<std::vector<std::int32_t>>("excludedProcessIds");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
}

void encode(platform::json::Encoder& encoder, const SystemAudio& value) {
  auto c = encoder.container();
  c.encodeIfPresent("id", value.id);
  c.encodeIfPresent("includedProcessIds", value.includedProcessIds);
  c.encodeIfPresent("excludedProcessIds", value.excludedProcessIds);
  c.encodeIfPresent("logLevel", value.logLevel);
}

}  // namespace strovel::configuration
