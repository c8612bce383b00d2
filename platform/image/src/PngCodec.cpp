#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>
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

namespace {

// What reading set up: the rows' form after the conversions, and whether they come in passes.
struct PngLayout {
  BitmapFormat format = BitmapFormat::kBGRA8;
  png_uint_32 widthPx = 0;
  png_uint_32 heightPx = 0;
  bool interlaced = false;
};

// Reads the header and sets libpng up to give gray or BGRA rows; fails (by png_error) for a
// picture beyond the sides' limit. Called after the caller's setjmp.
PngLayout startReading(png_structp png, png_infop info, PngContext& context) {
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
  PngLayout layout;
  layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.format = gray ? BitmapFormat::kGray8 : BitmapFormat::kBGRA8;
  layout.widthPx = png_get_image_width(png, info);
  layout.heightPx = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) !=
      std::size_t{layout.widthPx} * Bitmap::bytesPerPixel(layout.format)) {
    png_error(png, "unexpected row size after conversion");
  }
  return layout;
}

// libpng's reading state over the bytes of a PNG file, freed however the reading ends. The
// caller still sets the jump for libpng's errors (setjmp) in its own frame.
struct PngReader {
  explicit PngReader(std::span<const std::uint8_t> bytes) {
    if (sniffImageFileType(bytes) != ImageFileType::kPng) {
      throw ImageError(ImageError::Code::kDecodeFailed, "Not a PNG file");
    }
    context.input = bytes;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onError, onWarning);
    info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      throw ImageError(ImageError::Code::kDecodeFailed, "PNG decoder unavailable");
    }
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  PngContext context;  // libpng holds its address
  png_structp png = nullptr;
  png_infop info = nullptr;
};

}  // namespace

Bitmap decodePng(std::span<const std::uint8_t> bytes) {
  PngReader reader(bytes);
  PngContext& context = reader.context;
  png_structp png = reader.png;
  if (setjmp(png_jmpbuf(png))) {
    throw ImageError(ImageError::Code::kDecodeFailed, "PNG decoding failed: " + context.error);
  }
  const PngLayout layout = startReading(png, reader.info, context);
  // Refused before any pixel memory is taken.
  if (!Bitmap::fits(layout.format, layout.widthPx, layout.heightPx)) {
    context.error = Bitmap::tooLargeToDecode(layout.widthPx, layout.heightPx);
    png_longjmp(png, 1);
  }
  Bitmap& bitmap = context.bitmap;
  bitmap = Bitmap::make(layout.format, layout.widthPx, layout.heightPx);
  std::vector<png_bytep>& rows = context.rows;
  rows.resize(bitmap.heightPx);
  for (std::uint32_t y = 0; y < bitmap.heightPx; ++y) rows[y] = bitmap.row(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return std::move(bitmap);
}

bool readPngRows(std::span<const std::uint8_t> bytes,
                 const std::function<void(BitmapFormat format, std::uint32_t widthPx,
                                          std::uint32_t heightPx)>& onStart,
                 const std::function<void(const std::uint8_t* row)>& onRow) {
  PngReader reader(bytes);
  PngContext& context = reader.context;
  png_structp png = reader.png;
  if (setjmp(png_jmpbuf(png))) {
    throw ImageError(ImageError::Code::kDecodeFailed, "PNG decoding failed: " + context.error);
  }
  const PngLayout layout = startReading(png, reader.info, context);
  if (layout.interlaced) return false;
  // One row of memory, kept in the context: the error path jumps past this frame's objects.
  Bitmap& row = context.bitmap;
  row = Bitmap::make(layout.format, layout.widthPx, 1);
  onStart(layout.format, layout.widthPx, layout.heightPx);
  for (png_uint_32 y = 0; y < layout.heightPx; ++y) {
    png_read_row(png, row.row(0), nullptr);
    onRow(row.row(0));
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace platform::image
