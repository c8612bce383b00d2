// I420Surface: the check every frame of a video export passes, and the copy of its three planes
// into an encoder's buffer.
#pragma once

#include <cstdint>
#include <string>

#include <platform/media/PixelBuffer.h>
#include <platform/surface/Surface.h>

namespace halvard::video_encoding {

namespace I420Surface {

// Throws VideoEncodingError::unexpectedFrame
//   "<W>×<H> '<code>' for a <w>×<h> planar 4:2:0 video"
// unless the surface is `width` x `height`, 'f420' and has three planes.
void check(const platform::surface::Surface& surface, std::int64_t width, std::int64_t height);

// Copies a checked surface, under its read lock, into `out` (an 'f420' or '420f' buffer of the
// same size): Y row by row, Cb and Cr as they are or interleaved. A surface whose lock is refused
// fails with VideoEncodingError::unexpectedFrame "its surface does not lock for reading (<why>)"
// and nothing is copied.
void copyInto(const platform::surface::Surface& surface, platform::media::PixelBuffer& out);

// The four bytes of `code`, most significant first, when they are printable ASCII; otherwise
// the code in decimal.
std::string fourCharacterCode(std::uint32_t code);

}  // namespace I420Surface

}  // namespace halvard::video_encoding
