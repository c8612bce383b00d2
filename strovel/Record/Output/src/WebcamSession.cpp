/*
 * Maps one webcam session to and from JSON, with the timing keys lying flat beside its own.
 */
#include <strovel/Output/WebcamSession.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, WebcamSession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  out.changesFilename = c.decodeIfPresent<std::string>("changesFilename");
  out.deviceFrameRate = c.decode<double>("deviceFrameRate");
  out.videoSize = c.decode<Size>("videoSize");
  // Decoded from the same decoder, not from a nested key, so the timing keys are read from this
  // session's object.
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const WebcamSession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  c.encodeIfPresent("changesFilename", value.changesFilename);
  c.encode("deviceFrameRate", value.deviceFrameRate);
  c.encode("videoSize", value.videoSize);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
