#include <strovel/Output/InputSession.h>

namespace strovel::metadata {

InputSession InputSession::numbered(std::size_t n, SessionTiming timing) {
  std::string suffix = "-" + std::to_string(n) + ".json";
  return InputSession{"mousemoves" + suffix, "mouseclicks" + suffix, "keystrokes" + suffix, timing};
}

void decode(const platform::json::Decoder& decoder, InputSession& out) {
  auto c = decoder.container();
  out.mouseMovesFilename = c.decode<std::string>("mouseMovesFilename");
  out.mouseClicksFilename = c.decode<std::string>("mouseClicksFilename");
  out.keyStrokesFilename = c.decode<std::string>("keyStrokesFilename");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const InputSession& value) {
  auto c = encoder.container();
  c.encode("mouseMovesFilename", value.mouseMovesFilename);
  c.encode("mouseClicksFilename", value.mouseClicksFilename);
  c.encode("keyStrokesFilename", value.keyStrokesFilename);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
