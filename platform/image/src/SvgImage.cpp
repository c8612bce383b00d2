/*
 * Draws an SVG file into a square cairo surface and copies the result into a BGRA bitmap, turning
 * cairo's premultiplied colours into straight ones. A file that does not load, or a drawing that
 * fails, gives no bitmap.
 */
#include <platform/image/SvgImage.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>

namespace platform::image {

std::optional<Bitmap> renderSvg(const std::filesystem::path& file, std::uint32_t sizePx) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(file.c_str(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  const int side = static_cast<int>(sizePx);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  // The document is scaled to fit this square with its proportions kept.
  RsvgRectangle viewport{0, 0, double(side), double(side)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  // Drawing must be flushed before the surface's memory is read directly.
  cairo_surface_flush(surface);
  std::optional<Bitmap> out;
  // Cairo returns an error surface rather than null when creation fails, so its status is checked
  // before its pixels are touched.
  if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    out = Bitmap::make(BitmapFormat::kBGRA8, sizePx, sizePx);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (std::uint32_t y = 0; y < sizePx; ++y) {
      // cairo keeps premultiplied native-endian ARGB: B, G, R, A in memory on this machine.
      const auto* in = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      std::uint8_t* o = out->row(y);
      for (std::uint32_t x = 0; x < sizePx; ++x) {
        const std::uint32_t p = in[x];
        const std::uint32_t a = p >> 24;
        // Divides the opacity back out, rounding to nearest: 64 stored at alpha 128 gives (64 *
        // 255 + 64) / 128 = 128. Zero alpha has no colour to recover and would divide by zero; the
        // cap holds a channel above its alpha to 255.
        auto channel = [&](int shift) -> std::uint8_t {
          if (a == 0) return 0;
          return static_cast<std::uint8_t>(
              std::min<std::uint32_t>(255, (((p >> shift) & 0xff) * 255 + a / 2) / a));
        };
        o[x * 4 + 0] = channel(0);
        o[x * 4 + 1] = channel(8);
        o[x * 4 + 2] = channel(16);
        o[x * 4 + 3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

}  // namespace platform::image
