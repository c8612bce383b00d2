#include <strovel/Output/FocusSession.h>

namespace strovel::metadata {

FocusSession FocusSession::numbered(std::size_t n, SessionTiming timing) {
  return FocusSession{"focus-" + std::to_string(n) + ".json", timing};
}

void decode(const platform::json::Decoder& decoder, FocusSession& out) {
  auto c = decoder.container();
  out.outputFilename = c.decode<std::string>("outputFilename");
  out.timing = decoder.decode<SessionTiming>();
}

void encode(platform::json::Encoder& encoder, const FocusSession& value) {
  auto c = encoder.container();
  c.encode("outputFilename", value.outputFilename);
  encoder.encode(value.timing);
}

}  // namespace strovel::metadata
