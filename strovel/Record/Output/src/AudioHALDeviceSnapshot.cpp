#include <strovel/Output/AudioHALDeviceSnapshot.h>

namespace strovel {

void decode(const platform::json::Decoder& decoder, AudioHALDeviceSnapshot& out) {
  auto c = decoder.container();
  out.deviceID = c.decode<std::string>("deviceID");
  out.isMuted = c.decodeIfPresent<bool>("isMuted");
  out.isAlive = c.decodeIfPresent<bool>("isAlive");
  out.isRunning = c.decodeIfPresent<bool>("isRunning");
  out.hogModePid = c.decodeIfPresent<std::int32_t>("hogModePid");
  out.inputVolume = c.decodeIfPresent<float>("inputVolume");
}

void encode(platform::json::Encoder& encoder, const AudioHALDeviceSnapshot& value) {
  auto c = encoder.container();
  c.encode("deviceID", value.deviceID);
  c.encodeIfPresent("isMuted", value.isMuted);
  c.encodeIfPresent("isAlive", value.isAlive);
  c.encodeIfPresent("isRunning", value.isRunning);
  c.encodeIfPresent("hogModePid", value.hogModePid);
  c.encodeIfPresent("inputVolume", value.inputVolume);
}

}  // namespace strovel
