/*
 * Maps one window session to and from JSON; the timing shares the session's object.
 */
#include <strovel/Output/WindowSession.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, WindowSession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  // An absent key and a null both give an empty optional, and encoding then omits the key.
  out.changesFilename = c.decodeIfPresent<std::string>("changesFilename");
  out.initialDisplayRefreshRate = c.decode<double>("initialDisplayRefreshRate");
  out.initialWindowBounds = c.decode<Bounds>("initialWindowBounds");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const WindowSession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  c.encodeIfPresent("changesFilename", value.changesFilename);
  c.encode("initialDisplayRefreshRate", value.initialDisplayRefreshRate);
  c.encode("initialWindowBounds", value.initialWindowBounds);
  // Adds the timing keys to the object already opened by c.
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
