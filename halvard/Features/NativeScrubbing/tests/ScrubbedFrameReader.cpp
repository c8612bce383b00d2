// scrubbed_frame_reader: opens a surface a scrubber published, in a process of its own, and
// compares its visible bytes with a raw picture file (ffmpeg's decode of the same frame).
//
//   scrubbed_frame_reader <surfaceId> <key> <raw file> [alpha]
//
// Prints "key <the surface's key property>", "hash <16 hex digits>" of the surface's pixels,
// "fileHash <16 hex digits>" of the file's bytes laid out as the surface's planes, and "equal"
// or "differ <offset of the first differing byte>". With "alpha" a BGRA surface's alpha bytes
// alone are compared with the file (one byte per pixel). Exit 2 when there is no such surface.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <halvard/surfaces/PixelContentHash.h>
#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

using halvard::surfaces::PixelContentHash;
using halvard::surfaces::PixelPlanesView;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 64;
  const bool alphaOnly = argc == 5 && std::string(argv[4]) == "alpha";
  const auto surface = platform::surface::Surface::lookup(std::stoul(argv[1]));
  if (!surface) {
    std::printf("no surface\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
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
