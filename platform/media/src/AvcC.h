// AvcC: reading the parameter sets out of an H.264 decoder configuration record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::media::detail {

// The NAL units of an AVCDecoderConfigurationRecord (ISO/IEC 14496-15 5.3.3.1): every sequence
// parameter set, then every picture parameter set, then, for the High profiles, every SPS
// extension, as stored (header byte and emulation-prevention bytes kept, no length prefix).
// Nothing when `data` is not such a record or a length runs past its end.
std::optional<std::vector<std::vector<uint8_t>>> avcCParameterSets(const uint8_t* data,
                                                                   size_t size);

}  // namespace platform::media::detail
