// The first frame of a GIF file through giflib, read record by record so that later frames are
// never decoded.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>

namespace platform::image {
namespace {

// The input and how far giflib has read it. The GifFileType keeps a pointer to it, so it must
// outlive the open file.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  // Hands out no more than what is left; a short count is how giflib learns that the data has
  // ended. The offset never passes the size, so the subtraction cannot wrap.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                        reader->bytes.size() - reader->offset);
  std::memcpy(out, reader->bytes.data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

[[noreturn]] void fail(const std::string& what) {
  throw ImageError(ImageError::Code::kDecodeFailed, "GIF decoding failed: " + what);
}

}  // namespace

Bitmap decodeGif(std::span<const std::uint8_t> bytes) {
  if (sniffImageFileType(bytes) != ImageFileType::kGif) {
    throw ImageError(ImageError::Code::kDecodeFailed, "Not a GIF file");
  }
  Reader reader{bytes};
  int error = 0;
  // Declared after the reader and so closed before it goes; the deleter also closes the file when
  // fail() throws halfway.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readBytes, &error));
  if (!gif) fail(GifErrorString(error) ? GifErrorString(error) : "cannot open");
  if (gif->SWidth <= 0 || gif->SHeight <= 0) fail("no logical screen");
  // Starts zeroed, so whatever the frame does not paint stays transparent. A screen beyond the
  // bitmap limits throws kInvalidBitmap here, not kDecodeFailed.
  Bitmap canvas = Bitmap::make(BitmapFormat::kBGRA8, static_cast<std::uint32_t>(gif->SWidth),
                               static_cast<std::uint32_t>(gif->SHeight));
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) fail("damaged record");
    if (type == TERMINATE_RECORD_TYPE) fail("no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail("damaged extension");
      // The block's first byte is its length and the data follows it. The transparent index must
      // be known before the pixels are read; if several such extensions precede the image, the
      // last one that parses counts.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
      }
      // The remaining sub-blocks must be read through to the end, where giflib sets block to null,
      // or the next record would be looked for in the middle of this extension.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail("damaged extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail("damaged image descriptor");
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour table goes before the screen's shared one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    // The frame size is independent of the screen size, so it gets its own limit before it sizes
    // the line buffer.
    if (!colours || desc.Width <= 0 || desc.Height <= 0 || desc.Width > int(Bitmap::kMaxSidePx) ||
        desc.Height > int(Bitmap::kMaxSidePx)) {
      fail("no colours or a bad frame size");
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto put = [&](int row) {
      const int y = desc.Top + row;
      // A frame may reach beyond the screen. Its outside rows are still decoded by the loops
      // below, since the compressed data is one stream, and are only dropped here.
      if (y < 0 || y >= gif->SHeight) return;
      std::uint8_t* out = canvas.row(static_cast<std::uint32_t>(y));
      for (int i = 0; i < desc.Width; ++i) {
        const int x = desc.Left + i;
        const int index = line[static_cast<std::size_t>(i)];
        // Skipped pixels keep alpha 0. The test against ColorCount also keeps an index beyond a
        // short colour table from reading past its end.
        if (x < 0 || x >= gif->SWidth || index == transparent || index >= colours->ColorCount) {
          continue;
        }
        const GifColorType& c = colours->Colors[index];
        std::uint8_t* p = out + static_cast<std::size_t>(x) * 4;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        p[3] = 255;
      }
    };
    // Interlaced rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then 2
    // and 6, then 1, 3, 5, 7 and 9.
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < desc.Height; row += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) fail("damaged pixels");
          put(row);
        }
      }
    } else {
      for (int row = 0; row < desc.Height; ++row) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) fail("damaged pixels");
        put(row);
      }
    }
    // Returning after the first image leaves the later records unread.
    return canvas;
  }
}

}  // namespace platform::image
