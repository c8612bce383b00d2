// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>

namespace platform::image {
namespace {

// libjpeg reports failures through error_exit; ours keeps the text and jumps back.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr, int) {}

// Encoder state the error path relies on after a jump.
struct JpegOutput {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~JpegOutput() { std::free(buffer); }
};

// The picture being decoded. It lives on the heap, reached through a pointer set before setjmp:
// a local assigned after setjmp may read back stale after the longjmp of a decoding error, and
// its pixels would never be freed.
struct JpegInput {
  Bitmap bitmap;
};

// x / 255 rounded to the nearest integer, for x up to 255 * 255.
std::uint8_t divideBy255(unsigned x) {
  return static_cast<std::uint8_t>((x + 128 + ((x + 128) >> 8)) >> 8);
}

// A row of CMYK pixels, as libjpeg gives them for CMYK and YCCK files, turned into BGRA in place:
// red is what cyan and black leave of white, green what magenta and black leave, blue what
// yellow and black leave. Files with Adobe's APP14 marker (Photoshop's among them) store every
// ink inverted, 255 for none; others store 0 for none.
void inksToBgra(std::uint8_t* row, std::uint32_t widthPx, bool inverted) {
  for (std::uint32_t x = 0; x < widthPx; ++x) {
    std::uint8_t* p = row + std::size_t{x} * 4;
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    p[0] = divideBy255(y * k);
    p[1] = divideBy255(m * k);
    p[2] = divideBy255(c * k);
    p[3] = 255;
  }
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const Bitmap& bitmap, double quality01) {
  bitmap.validate();
  if (!(quality01 >= 0 && quality01 <= 1)) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "JPEG quality must be from 0 to 1");
  }
  jpeg_compress_struct cinfo = {};
  JpegErrors errors = {};
  JpegOutput output;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onError;
  errors.manager.emit_message = onMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw ImageError(ImageError::Code::kEncodeFailed,
                     std::string("JPEG encoding failed: ") + errors.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &output.buffer, &output.size);
  cinfo.image_width = bitmap.widthPx;
  cinfo.image_height = bitmap.heightPx;
  const bool gray = bitmap.format == BitmapFormat::kGray8;
  cinfo.input_components = gray ? 1 : 4;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, static_cast<int>(std::lround(quality01 * 100)), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::vector<std::uint8_t>(output.buffer, output.buffer + output.size);
}

Bitmap decodeJpeg(std::span<const std::uint8_t> bytes, unsigned scaleDenominator) {
  if (sniffImageFileType(bytes) != ImageFileType::kJpeg) {
    throw ImageError(ImageError::Code::kDecodeFailed, "Not a JPEG file");
  }
  if (scaleDenominator != 1 && scaleDenominator != 2 && scaleDenominator != 4 &&
      scaleDenominator != 8) {
    throw ImageError(ImageError::Code::kInvalidBitmap, "JPEG scale must be 1/1, 1/2, 1/4 or 1/8");
  }
  jpeg_decompress_struct cinfo = {};
  JpegErrors errors = {};
  const auto input = std::make_unique<JpegInput>();
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onError;
  errors.manager.emit_message = onMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw ImageError(ImageError::Code::kDecodeFailed,
                     std::string("JPEG decoding failed: ") + errors.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // Four components are inks, decoded as CMYK and turned into BGRA row by row below.
  const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo.scale_num = 1;
  cinfo.scale_denom = scaleDenominator;
  jpeg_calc_output_dimensions(&cinfo);
  // A progressive file (or any of several scans) is decoded through a buffer of every block's
  // coefficients at full size, whatever the scale: its size is bounded as the picture's is.
  std::size_t coefficientBytes = 0;
  if (jpeg_has_multiple_scans(&cinfo)) {
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& component = cinfo.comp_info[c];
      coefficientBytes += std::size_t{component.width_in_blocks} * component.height_in_blocks *
                          DCTSIZE2 * sizeof(JCOEF);
    }
  }
  if (!Bitmap::fits(gray ? BitmapFormat::kGray8 : BitmapFormat::kBGRA8, cinfo.output_width,
                    cinfo.output_height) ||
      coefficientBytes > Bitmap::kMaxBytes) {
    std::snprintf(errors.message, sizeof errors.message, "%s",
                  Bitmap::tooLargeToDecode(cinfo.image_width, cinfo.image_height).c_str());
    std::longjmp(errors.jump, 1);
  }
  // And libjpeg's own buffers with it: past this it fails rather than take more.
  cinfo.mem->max_memory_to_use = static_cast<long>(Bitmap::kMaxBytes);
  jpeg_start_decompress(&cinfo);
  input->bitmap = Bitmap::make(gray ? BitmapFormat::kGray8 : BitmapFormat::kBGRA8,
                               cinfo.output_width, cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = input->bitmap.row(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &row, 1) == 1 && inks) {
      inksToBgra(row, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(input->bitmap);
}

}  // namespace platform::image
