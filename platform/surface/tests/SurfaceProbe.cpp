// surface_probe: the second process of the surface tests. One command per run:
//   create <width> <height>  makes a BGRA surface filled with byte 0x5a and the property
//                             "owner" = "probe", prints its id, then holds it until its input
//                             ends
//   hold <id>                looks the surface up, prints "<width>x<height> <owner property>"
//                             and the sum of its bytes, then holds it until its input ends
//   write <id> <byte>        looks the surface up, takes its write lock, prints "locked",
//                             waits for one input line, fills the surface with <byte>, unlocks
//                             and prints "done"
// A surface that is not found prints "gone".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numeric>
#include <string>

#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

using namespace platform::surface;

namespace {

void waitForEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string command = argv[1];
  if (command == "create" && argc == 4) {
    auto layout =
        SurfaceLayout::standard(PixelFormat::kBGRA, std::atoi(argv[2]), std::atoi(argv[3]), 16);
    Surface surface = Surface::create(layout);
    surface.setProperty("owner", "probe");
    {
      SurfaceWriteLock lock(surface);
      std::memset(surface.baseAddress(), 0x5a, layout.allocationBytes);
    }
    std::cout << surface.id() << std::endl;
    waitForEndOfInput();
    return 0;
  }
  const auto id = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::optional<Surface> surface = Surface::lookup(id);
  if (!surface) {
    std::cout << "gone" << std::endl;
    return 0;
  }
  if (command == "hold") {
    std::uint64_t sum = 0;
    {
      SurfaceReadLock lock(*surface);
      const std::uint8_t* bytes = surface->baseAddress();
      sum = std::accumulate(bytes, bytes + surface->layout().allocationBytes, std::uint64_t{0});
    }
    std::cout << surface->widthPx() << "x" << surface->heightPx() << " "
              << surface->property("owner").value_or("-") << "\n"
              << sum << std::endl;
    waitForEndOfInput();
    return 0;
  }
  if (command == "write" && argc == 4) {
    surface->lockForWriting();
    std::cout << "locked" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::memset(surface->baseAddress(), std::atoi(argv[3]), surface->layout().allocationBytes);
    surface->unlockForWriting();
    std::cout << "done" << std::endl;
    return 0;
  }
  return 64;
}
