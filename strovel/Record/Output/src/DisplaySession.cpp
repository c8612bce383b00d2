#include <strovel/Output/DisplaySession.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, DisplaySession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  out.changesFilename = c.decodeIfPresent<std::string>("changesFilename");
  out.displayRefreshRate = c.decode<double>("displayRefreshRate");
  out.bounds = c.decode<Bounds>("bounds");
  out.recordingScale = c.decode<double>("recordingScale");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const DisplaySession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  c.encodeIfPresent("changesFilename", value.changesFilename);
  c.encode("displayRefreshRate", value.displayRefreshRate);
  c.encode("bounds", value.bounds);
  c.encode("recordingScale", value.recordingScale);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
