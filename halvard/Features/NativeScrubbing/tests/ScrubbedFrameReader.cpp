// scrubbed_frame_reader: opens a surface a scrubber published, in a process of its own, and
// compares its visible bytes with a raw picture file (ffmpeg's decode of the same frame).
//
//   scrubbed_frame_reader <surfaceId> <key> <raw file>
//   scrubbed_frame_reader <surfaceId> <key> <matte file> matte <x> <y> <width> <height>
//
// Prints "key <the surface's key property>", "hash <16 hex digits>" of the surface's pixels,
// "fileHash <16 hex digits>" of the file's bytes laid out as the surface's planes, and "equal"
// or "differ <offset of the first differing byte>". With "matte" the file is a 1024 x 576 matte:
// the compositor puts it, over that window, into a copy of the BGRA surface's colours, and that
// copy's alpha is compared with the surface's. Exit 2 when there is no such surface.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/surfaces/PixelContentHash.h>
#include <platform/media/SurfacePixelBuffer.h>
#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

using halvard::surfaces::PixelContentHash;
using halvard::surfaces::PixelPlanesView;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 9) return 64;
  const bool alphaOnly = argc == 9 && std::string(argv[4]) == "matte";
  const auto surface = platform::surface::Surface::lookup(std::stoul(argv[1]));
  if (!surface) {
    std::printf("no surface\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (alphaOnly) {
    // The expected alpha: the matte composited into a copy of the surface's pixels.
    platform::media::SurfacePixelBuffer copy(static_cast<int>(surface->widthPx()),
                                             static_cast<int>(surface->heightPx()));
    {
      platform::surface::SurfaceReadLock from(*surface);
      platform::surface::SurfaceWriteLock to(copy.surface());
      for (std::uint32_t y = 0; y < surface->heightPx(); ++y) {
        std::copy_n(surface->baseAddress() + y * surface->layout().bytesPerRow,
                    surface->widthPx() * 4, copy.baseAddress() + y * copy.bytesPerRow());
      }
    }
    halvard::person_matte::MatteCompositor compositor(
        {std::stod(argv[5]), std::stod(argv[6]), std::stod(argv[7]), std::stod(argv[8])});
    compositor.composite(file, copy);
    std::vector<std::uint8_t> alpha;
    platform::surface::SurfaceReadLock lock(copy.surface());
    for (int y = 0; y < copy.height(); ++y) {
      for (int x = 0; x < copy.width(); ++x) {
        alpha.push_back(copy.baseAddress()[y * copy.bytesPerRow() + x * 4 + 3]);
      }
    }
    file = std::move(alpha);
  }
  std::printf("key %s\n", surface->property("TesserineSharedSurfaceKey").value_or("").c_str());
  platform::surface::SurfaceReadLock lock(*surface);
  PixelPlanesView view = PixelContentHash::planesOf(*surface);
  std::printf("hash %016" PRIx64 "\n", PixelContentHash::of(view));
  // The visible bytes in order, and the same rows cut from the file.
  std::vector<std::uint8_t> visible;
  PixelPlanesView fileView = view;
  std::size_t offset = 0;
  for (std::size_t p = 0; p < view.planes.size(); ++p) {
    const auto& plane = view.planes[p];
    const std::uint64_t rowBytes =
        view.planar ? plane.widthPx * (p == 0 ? 1 : 2) : plane.widthPx * 4;
    for (std::uint64_t y = 0; y < plane.heightPx; ++y) {
      const std::uint8_t* row = plane.base + y * plane.bytesPerRow;
      if (alphaOnly) {
        for (std::uint64_t x = 3; x < rowBytes; x += 4) visible.push_back(row[x]);
      } else {
        visible.insert(visible.end(), row, row + rowBytes);
      }
    }
    fileView.planes[p].base = file.data() + std::min(offset, file.size());
    fileView.planes[p].bytesPerRow = rowBytes;
    offset += rowBytes * plane.heightPx;
  }
  if (!alphaOnly && file.size() >= offset) {
    std::printf("fileHash %016" PRIx64 "\n", PixelContentHash::of(fileView));
  }
  if (file.size() != visible.size()) {
    std::printf("differ size %zu %zu\n", file.size(), visible.size());
    return 0;
  }
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] != visible[i]) {
      std::printf("differ %zu\n", i);
      return 0;
    }
  }
  std::printf("equal\n");
  return 0;
}
