// Fuzzes what halvard reads from other processes' surfaces: the picture bytes of encoded images
// (PNG and JPEG decoding), and a surface's header and size as another process could leave them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

namespace {

using platform::surface::Surface;

// The header lies in the first 16384 bytes of the memory object.
constexpr std::size_t kHeaderBytes = 16384;

// Every surface a run makes is gone by its end, so only the folder is left to remove.
char gRegistry[] = "/tmp/fuzz-surfaces-XXXXXX";

void useRegistryOfOurOwn() {
  static bool done = [] {
    if (mkdtemp(gRegistry) == nullptr) return false;
    setenv("TESSERINE_SURFACE_REGISTRY", gRegistry, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(gRegistry, ignored);
    });
    return true;
  }();
  (void)done;
}

// A fresh surface as this process makes it, then its memory object changed as another process
// could: the input's first two bytes give a size to cut it to (0xffff: no cut), the rest is
// XORed into its header, so that an input of zeros leaves a sound surface.
void fuzzSurface(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  useRegistryOfOurOwn();
  try {
    Surface made = Surface::create(platform::surface::SurfaceLayout::standard(
        platform::surface::PixelFormat::kBGRA, 16, 8, 16));
    std::ifstream entry(std::string(getenv("TESSERINE_SURFACE_REGISTRY")) + "/" +
                        std::to_string(made.id()));
    std::string name;
    std::getline(entry, name);
    int fd = shm_open(("/tesserine-surface-" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    std::vector<std::uint8_t> header(kHeaderBytes);
    if (pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size())) {
      for (std::size_t i = 2; i < size && i - 2 < header.size(); ++i) header[i - 2] ^= data[i];
      (void)!pwrite(fd, header.data(), header.size(), 0);
    }
    const unsigned cut = data[0] | (data[1] << 8);
    if (cut != 0xffff) (void)!ftruncate(fd, cut * 8);
    close(fd);

    std::optional<Surface> found = Surface::lookup(made.id());
    if (!found) return;
    platform::surface::SurfaceReadLock lock(*found);
    std::uint64_t sum = 0;
    const auto& layout = found->layout();
    for (std::size_t p = 0; p < std::max<std::size_t>(layout.planes.size(), 1); ++p) {
      const std::uint8_t* plane =
          layout.planes.empty() ? found->baseAddress() : found->planeBaseAddress(p);
      const std::size_t bytes = layout.planes.empty()
                                    ? layout.allocationBytes
                                    : layout.planes[p].bytesPerRow * layout.planes[p].heightPx;
      for (std::size_t i = 0; i < bytes; ++i) sum += plane[i];
    }
    found->property("SurfaceHandleKey");
    found->checkIntact();
    (void)sum;
  } catch (const platform::surface::SurfaceError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::image::Bitmap bitmap = platform::image::decodeImage({data, size});
    // Whatever decodes must encode again.
    platform::image::encodePng(bitmap);
  } catch (const platform::image::ImageError&) {
  }
  fuzzSurface(data, size);
  return 0;
}
