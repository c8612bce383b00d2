#include <strovel/Output/ExternalDevice.h>

#include <strovel/Configuration/BuildVariant.h>

namespace strovel::metadata {

void decode(const platform::json::Decoder& decoder, ExternalDevice& out) {
  auto c = decoder.container();
  out.id = c.decode<std::string>("id");
  out.configuration = c.decode<configuration::ExternalDevice>("configuration");
  out.sessions = c.decode<std::vector<ExternalDeviceVideoSession>>("sessions");
  // The older build keeps one list: its sessions are movies with picture and sound.
  if (!isOlderBuild()) {
    out.audioSessions = c.decode<std::vector<ExternalDeviceAudioSession>>("audioSessions");
  }
}

void encode(platform::json::Encoder& encoder, const ExternalDevice& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("configuration", value.configuration);
  c.encode("sessions", value.sessions);
  if (!isOlderBuild()) c.encode("audioSessions", value.audioSessions);
}

}  // namespace strovel::metadata
