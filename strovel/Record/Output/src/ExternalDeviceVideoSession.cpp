#include <strovel/Output/ExternalDeviceVideoSession.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, ExternalDeviceVideoSession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  out.videoSize = c.decode<Size>("videoSize");
  out.videoOrientation = c.decode<ExternalDeviceVideoSession::Orientation>("videoOrientation");
  out.changesFilename = c.decodeIfPresent<std::string>("changesFilename");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const ExternalDeviceVideoSession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  c.encode("videoSize", value.videoSize);
  c.encode("videoOrientation", value.videoOrientation);
  c.encodeIfPresent("changesFilename", value.changesFilename);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
