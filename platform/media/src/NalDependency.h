// Whether other pictures refer to the pictures of one H.264 or HEVC sample, from its NAL
// headers. Internal.
#pragma once

#include <cstdint>
#include <optional>

struct AVCodecParameters;

namespace platform::media::detail {

// False when every coded picture of the sample is non-reference (H.264 nal_ref_idc 0, HEVC
// sub-layer non-reference types), true when one is a reference, none for other codings or when
// no coded picture is found.
std::optional<bool> isReferencedByNalHeaders(const AVCodecParameters& coding, const uint8_t* data,
                                             int64_t size);

}  // namespace platform::media::detail
