// Feeds arbitrary bytes to the H.264 parameter-set reading of the segment join: as an avcC
// record (through a format description) and as one NAL unit for the Exp-Golomb reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "halvard/audio_composition/AudioCompositionError.h"
#include "halvard/audio_composition/JoinedVideoTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvard::audio_composition;
  const std::vector<uint8_t> bytes(data, data + size);
  for (size_t skip = 0; skip < 6; ++skip) firstExpGolomb(bytes, skip);
  auto format = platform::media::FormatDescription::makeVideo("h264", 64, 64, bytes);
  try {
    auto table = h264ParameterSets(*format);
    for (const auto& [key, nal] : table) {
      if (nal.size() < 2 || (key.nalType != 7 && key.nalType != 8)) __builtin_trap();
    }
    joinedVideoFormat({format, platform::media::FormatDescription::makeVideo("h264", 64, 64, {})});
  } catch (const AudioCompositionError&) {
  }
  return 0;
}
