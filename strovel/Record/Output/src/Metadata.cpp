/*
 * Converts the metadata record to and from JSON and renders it as file text. The build variant
 * decides, in both directions, whether "state" is part of the document.
 */
#include <strovel/Output/Metadata.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel {

namespace json = platform::json;

json::WriteOptions Metadata::fileWriteOptions() {
  json::WriteOptions options;
  options.prettyPrinted = true;
  options.sortedKeys = true;
  // Without this, a NaN or infinite time makes encoding throw; with it the number is written as a
  // string such as "NaN".
  options.nonFiniteStrings = json::NonFiniteStrings{};
  return options;
}

std::string Metadata::fileContents() const {
  json::EncodeOptions options;
  options.output = fileWriteOptions();
  return json::toJSON(*this, options);
}

void decode(const json::Decoder& decoder, Metadata& out) {
  auto c = decoder.container();
  out.strovelVersion = c.decode<std::string>("strovelVersion");
  out.logFilename = c.decodeIfPresent<std::string>("logFilename");
  // The older build neither writes nor expects this key, so the state is set without looking at
  // the document.
  if (isOlderBuild()) {
    out.state = metadata::State::complete;
  } else {
    out.state = c.decode<metadata::State>("state");
  }
  out.sessions = c.decode<std::vector<metadata::RecordingSession>>("sessions");
  out.recorders = c.decode<std::vector<metadata::RecorderOutput>>("recorders");
}

void encode(json::Encoder& encoder, const Metadata& value) {
  auto c = encoder.container();
  c.encode("strovelVersion", value.strovelVersion);
  c.encodeIfPresent("logFilename", value.logFilename);
  if (!isOlderBuild()) c.encode("state", value.state);
  c.encode("sessions", value.sessions);
  c.encode("recorders", value.recorders);
}

}  // namespace strovel
