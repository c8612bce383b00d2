// surface_reader: opens a surface by handle in a process of its own and prints what it holds.
//
//   surface_reader <surfaceId> <key> <widthPx> <heightPx>
//
// The handle is decoded from its bridge form, as a call argument would be. On success it
// prints "ok <surfaceId> <widthPx> <heightPx> <pixel format code>", one line
// "plane <hex>" per plane with the visible bytes of every row, and "hash <16 hex digits>"; a
// refused handle prints "SurfaceHandleError: <message>" and exits 2.
#include <cinttypes>
#include <cstdio>
#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/surface/SurfaceLock.h>

#include <halvard/surfaces/PixelContentHash.h>
#include <halvard/surfaces/SurfaceHandle.h>
#include <halvard/surfaces/SurfaceHandleError.h>

using namespace halvard::surfaces;

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  platform::json::Value payload;
  {
    platform::json::Encoder encoder(payload);
    auto tagged = encoder.unkeyedContainer();
    tagged.encode(std::string("$$tellaric:SurfaceHandle"));
    auto fields = tagged.nestedContainer();
    fields.encode("surfaceId", std::stoull(argv[1]));
    fields.encode("key", std::string(argv[2]));
    fields.encode("widthPx", std::stoll(argv[3]));
    fields.encode("heightPx", std::stoll(argv[4]));
  }
  try {
    auto handle = platform::json::fromValue<SurfaceHandle>(payload);
    const auto& surface = *handle.surface;
    std::printf("ok %u %" PRId64 " %" PRId64 " %u\n", handle.surfaceId, handle.widthPx,
                handle.heightPx, platform::surface::fourCharCode(surface.pixelFormat()));
    {
      platform::surface::SurfaceReadLock lock(surface);
      const auto& layout = surface.layout();
      auto printRows = [](const std::uint8_t* base, std::uint64_t rowBytes, std::uint64_t rows,
                          std::uint64_t bytesPerRow) {
        std::printf("plane ");
        for (std::uint64_t y = 0; y < rows; ++y) {
          for (std::uint64_t x = 0; x < rowBytes; ++x)
            std::printf("%02x", base[y * bytesPerRow + x]);
        }
        std::printf("\n");
      };
      if (!layout.isPlanar()) {
        printRows(surface.baseAddress(), layout.widthPx * 4ull, layout.heightPx,
                  layout.bytesPerRow);
      }
      for (std::size_t p = 0; p < layout.planes.size(); ++p) {
        const auto& plane = layout.planes[p];
        printRows(surface.planeBaseAddress(p), plane.widthPx * std::uint64_t{plane.bytesPerElement},
                  plane.heightPx, plane.bytesPerRow);
      }
    }
    std::printf("hash %016" PRIx64 "\n", PixelContentHash::of(surface));
    return 0;
  } catch (const SurfaceHandleError& e) {
    std::printf("SurfaceHandleError: %s\n", e.what());
    return 2;
  }
}
