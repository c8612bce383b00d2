// ImageCodec: PNG (libpng) and JPEG (libjpeg-turbo) files to and from bitmaps; the first frame of
// a GIF file (giflib).
//
//   std::vector<std::uint8_t> png = encodePng(bitmap);
//   std::vector<std::uint8_t> jpeg = encodeJpeg(bitmap, 0.85);
//   Bitmap back = decodeImage(png);   // the type is told by the file's signature
//
// Encoding keeps gray bitmaps gray; PNG keeps BGRA's alpha, JPEG drops it. Decoding gives gray
// for gray files without alpha and BGRA for everything else (palettes and low bit depths
// expanded, 16 bits cut to 8, missing alpha opaque, a JPEG's CMYK or YCCK inks made colours).
// Every function throws ImageError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <platform/image/Bitmap.h>

namespace platform::image {

enum class ImageFileType { kPng = 1, kJpeg, kGif };

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap);
// `quality01` from 0 (smallest) to 1 (best), mapped onto libjpeg's 0 to 100 scale.
std::vector<std::uint8_t> encodeJpeg(const Bitmap& bitmap, double quality01);

// The type whose signature starts `bytes`, or none.
std::optional<ImageFileType> sniffImageFileType(std::span<const std::uint8_t> bytes);
Bitmap decodePng(std::span<const std::uint8_t> bytes);
// The rows of a PNG that is not interlaced, top to bottom, each as decodePng would give it (gray
// or BGRA): `onStart` is told the picture's form and size, then `onRow` gets each row, held in
// memory for one row only, so that no limit but the sides' applies. False, with nothing given,
// for an interlaced file (its rows come in seven passes over the whole picture: decode it whole).
// Throws ImageError, and whatever the callbacks throw.
bool readPngRows(std::span<const std::uint8_t> bytes,
                 const std::function<void(BitmapFormat format, std::uint32_t widthPx,
                                          std::uint32_t heightPx)>& onStart,
                 const std::function<void(const std::uint8_t* row)>& onRow);
// `scaleDenominator` 1, 2, 4 or 8 decodes at that fraction of the size (each side rounded up),
// in the DCT, without making the full-size picture.
Bitmap decodeJpeg(std::span<const std::uint8_t> bytes, unsigned scaleDenominator = 1);
// The first frame on the logical screen, BGRA; pixels outside it and transparent ones have
// alpha 0.
Bitmap decodeGif(std::span<const std::uint8_t> bytes);
// By signature; bytes of no known type fail with kDecodeFailed.
Bitmap decodeImage(std::span<const std::uint8_t> bytes);

}  // namespace platform::image
