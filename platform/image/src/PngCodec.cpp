#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>

namespace platform::image {
namespace {

// libpng reports failures through its error callback; ours records the text and jumps back.
struct PngContext {
  std::string error;
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  std::vector<std::uint8_t>* output = nullptr;
  // What decoding fills in; kept here, in memory the error path can rely on after a jump.
  Bitmap bitmap;
  std::vector<png_bytep> rows;
};

void onError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  context->error = message;
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;

void readBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (context->input.size() - context->offset < length) png_error(png, "truncated PNG data");
  std::memcpy(data, context->input.data() + context->offset, length);
  context->offset += length;
}

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  context->output->insert(context->output->end(), data, data + length);
}

void flushBytes(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap) {
  bitmap.validate();
  std::vector<std::uint8_t> out;
  PngContext context;
  context.output = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw ImageError(ImageError::Code::kEncodeFailed, "PNG encoder unavailable");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw ImageError(ImageError::Code::kEncodeFailed, "PNG encoding failed: " + context.error);
  }
  png_set_write_fn(png, &context, writeBytes, flushBytes);
  const bool gray = bitmap.format == BitmapFormat::kGray8;
  png_set_IHDR(png, info, bitmap.widthPx, bitmap.heightPx, 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (!gray) png_set_bgr(png);
  for (std::uint32_t y = 0; y < bitmap.heightPx; ++y) {
    png_write_row(png, const_cast<png_bytep>(bitmap.row(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bitmap decodePng(std::span<const std::uint8_t> bytes) {
  if (sniffImageFileType(bytes) != ImageFileType::kPng) {
    throw ImageError(ImageError::Code::kDecodeFailed, "Not a PNG file");
  }
  PngContext context;
  context.input = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw ImageError(ImageError::Code::kDecodeFailed, "PNG decoder unavailable");
  }
  Bitmap& bitmap = context.bitmap;
  std::vector<png_bytep>& rows = context.rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw ImageError(ImageError::Code::kDecodeFailed, "PNG decoding failed: " + context.error);
  }
  png_set_read_fn(png, &context, readBytes);
  png_set_user_limits(png, Bitmap::kMaxSidePx, Bitmap::kMaxSidePx);
  // libpng reads a text, profile or palette-suggestion chunk whole into a buffer it clears first,
  // even one whose length is only claimed: a few bytes claiming gigabytes would take them. None
  // of them matters to the pixels, so they are skipped unread; what other chunks inflate to is
  // bounded too.
  static constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                              static_cast<int>(sizeof kSkippedChunks / 5));
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_byte colorType = png_get_color_type(png, info);
  const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool gray = (colorType == PNG_COLOR_TYPE_GRAY) && !hasTransparency;
  png_set_expand(png);
  png_set_strip_16(png);
  if (!gray) {
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
    }
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Refused before any pixel memory is taken (and with libpng's own state let go).
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (!Bitmap::fits(gray ? BitmapFormat::kGray8 : BitmapFormat::kBGRA8, width, height)) {
    context.error = Bitmap::tooLargeToDecode(width, height);
    png_longjmp(png, 1);
  }
  bitmap = Bitmap::make(gray ? BitmapFormat::kGray8 : BitmapFormat::kBGRA8,
                        png_get_image_width(png, info), png_get_image_height(png, info));
  if (png_get_rowbytes(png, info) != bitmap.bytesPerRow) {
    png_error(png, "unexpected row size after conversion");
  }
  rows.resize(bitmap.heightPx);
  for (std::uint32_t y = 0; y < bitmap.heightPx; ++y) rows[y] = bitmap.row(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(bitmap);
}

}  // namespace platform::image
