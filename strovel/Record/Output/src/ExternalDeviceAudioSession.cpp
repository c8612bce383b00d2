#include <strovel/Output/ExternalDeviceAudioSession.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, ExternalDeviceAudioSession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const ExternalDeviceAudioSession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
