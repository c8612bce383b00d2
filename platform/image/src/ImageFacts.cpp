/*
 * Reads a picture's size, transparency and orientation from its headers, without decoding pixels.
 * The type is sniffed first, and the parser for that type then walks the chunks, segments or
 * extensions, starting past the signature it relies on the sniffing to have matched. The sides are
 * as stored, not swapped for the orientation.
 */
#include <platform/image/ExifOrientation.h>
#include <platform/image/ImageFacts.h>

#include <cstring>

namespace platform::image {

namespace {

// Each byte is widened before its shift: 0x80 or more, promoted to int, would not fit after a
// shift by 24.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::optional<ImageFacts> pngFacts(std::span<const std::uint8_t> b) {
  // Signature, then IHDR: length, "IHDR", width, height, depth, colour type.
  if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  ImageFacts facts;
  facts.type = ImageFileType::kPng;
  facts.widthPx = be32(b.data() + 16);
  facts.heightPx = be32(b.data() + 20);
  const std::uint8_t colourType = b[25];
  facts.hasAlpha = colourType == 4 || colourType == 6;
  // A chunk takes 12 bytes besides its data: length, type and checksum. The 13-byte IHDR at 8 thus
  // leads to the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint32_t length = be32(b.data() + at);
    const std::uint8_t* type = b.data() + at + 4;
    // The loop condition keeps this subtraction from wrapping. A chunk claiming more than is left
    // ends the walk, and the facts found so far stand.
    if (length > b.size() - at - 12) break;
    if (std::memcmp(type, "tRNS", 4) == 0) facts.hasAlpha = true;
    if (std::memcmp(type, "eXIf", 4) == 0)
      facts.orientation = exifOrientation(b.subspan(at + 8, length));
    // Transparency has to come before the pixel data, so the walk can stop here; an eXIf chunk
    // after it is not seen.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return facts;
}

std::optional<ImageFacts> jpegFacts(std::span<const std::uint8_t> b) {
  ImageFacts facts;
  facts.type = ImageFileType::kJpeg;
  bool sized = false;
  for (std::size_t at = 2; at + 4 <= b.size() && !sized;) {
    if (b[at] != 0xff) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone, with no length after them to skip by.
    if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda) break;  // end of image, start of scan
    const std::size_t length = be16(b.data() + at + 2);
    // The length counts its own two bytes but not the marker's, so less than 2 is malformed.
    if (length < 2 || length > b.size() - at - 2) return std::nullopt;
    const std::uint8_t* segment = b.data() + at + 4;
    const std::size_t segmentLength = length - 2;
    if (marker == 0xe1 && segmentLength >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0 &&
        !facts.orientation) {
      facts.orientation = exifOrientation({segment + 6, segmentLength - 6});
    }
    // 0xc4, 0xc8 and 0xcc lie in the range but do not start a frame, so no size is read from them.
    const bool startOfFrame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (startOfFrame) {
      if (segmentLength < 5) return std::nullopt;
      // Byte 0 is the sample precision, and the height comes before the width. Finding them ends
      // the loop, so Exif data after the frame header is not read.
      facts.heightPx = be16(segment + 1);
      facts.widthPx = be16(segment + 3);
      sized = true;
    }
    at += 2 + length;
  }
  if (!sized) return std::nullopt;
  return facts;
}

std::optional<ImageFacts> gifFacts(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  ImageFacts facts;
  facts.type = ImageFileType::kGif;
  facts.widthPx = le16(b.data() + 6);
  facts.heightPx = le16(b.data() + 8);
  std::size_t at = 13;
  // The low three bits give the table's size: 7 means 256 colours of 3 bytes, 3 << 8 = 768, so the
  // extensions start at 781.
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // the global colour table
  // Extensions up to the first image: a graphic control extension with the transparency flag.
  while (at < b.size() && b[at] == 0x21) {
    if (at + 2 > b.size()) break;
    const std::uint8_t label = b[at + 1];
    at += 2;
    if (label == 0xf9 && at + 2 <= b.size() && b[at] >= 4) facts.hasAlpha = (b[at + 1] & 1) != 0;
    while (at < b.size() && b[at] != 0) at += 1 + b[at];  // sub-blocks
    ++at;
  }
  return facts;
}

}  // namespace

std::optional<ImageFacts> readImageFacts(std::span<const std::uint8_t> bytes) {
  auto type = sniffImageFileType(bytes);
  if (!type) return std::nullopt;
  std::optional<ImageFacts> facts;
  switch (*type) {
    case ImageFileType::kPng:
      facts = pngFacts(bytes);
      break;
    case ImageFileType::kJpeg:
      facts = jpegFacts(bytes);
      break;
    case ImageFileType::kGif:
      facts = gifFacts(bytes);
      break;
  }
  // Callers may divide by the sides, so a zero one counts as unreadable.
  if (!facts || facts->widthPx == 0 || facts->heightPx == 0) return std::nullopt;
  return facts;
}

}  // namespace platform::image
