// surface_probe: the second process of the surface tests. One command per run:
//   create <width> <height> [<count>]
//                            makes <count> (default 1) BGRA surfaces filled with byte 0x5a and
//                             the property "owner" = "probe", prints their ids a line each,
//                             then holds them until its input ends
//   burst <width> <height> <count>
//                            starts eight threads that wait (as a program's worker pool does),
//                             makes <count> BGRA surfaces, prints their ids a line each and
//                             kills itself with SIGKILL
//   end <width> <height> <count> exit|quick_exit
//                            makes <count> BGRA surfaces, prints their ids a line each, waits
//                             for the end of its input and ends by std::exit or std::quick_exit
//                             still holding them (as a service whose threads still run does)
//   hold <id>                looks the surface up, prints "<width>x<height> <owner property>"
//                             and the sum of its bytes, then holds it until its input ends
//   write <id> <byte>        looks the surface up, takes its write lock, prints "locked",
//                             waits for one input line, fills the surface with <byte>, unlocks
//                             and prints "done"
//   truncate <id> <bytes>    looks the surface up, takes its write lock, prints "locked",
//                             waits for one input line, cuts its memory object to <bytes>,
//                             unlocks and prints "done" (a client that shrinks its surface)
// A surface that is not found prints "gone".
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceLock.h>

using namespace platform::surface;

namespace {

// The memory object's name the registry holds for `id`.
std::string registeredName(std::uint32_t id) {
  const char* registry = std::getenv("TESSERINE_SURFACE_REGISTRY");
  if (registry == nullptr) return "";
  std::ifstream entry(std::string(registry) + "/" + std::to_string(id));
  std::string name;
  std::getline(entry, name);
  return name;
}

void waitForEndOfInput() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string command = argv[1];
  if (command == "create" && (argc == 4 || argc == 5)) {
    auto layout =
        SurfaceLayout::standard(PixelFormat::kBGRA, std::atoi(argv[2]), std::atoi(argv[3]), 16);
    std::vector<Surface> made;
    for (int i = 0; i < (argc == 5 ? std::atoi(argv[4]) : 1); ++i) {
      Surface& surface = made.emplace_back(Surface::create(layout));
      surface.setProperty("owner", "probe");
      {
        SurfaceWriteLock lock(surface);
        std::memset(surface.baseAddress(), 0x5a, layout.allocationBytes);
      }
      std::cout << surface.id() << std::endl;
    }
    waitForEndOfInput();
    return 0;
  }
  if (command == "end" && argc == 6) {
    auto layout =
        SurfaceLayout::standard(PixelFormat::kBGRA, std::atoi(argv[2]), std::atoi(argv[3]), 16);
    auto* made = new std::vector<Surface>;  // never let go of: the end of the process takes them
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
      std::cout << made->emplace_back(Surface::create(layout)).id() << std::endl;
    }
    waitForEndOfInput();
    if (std::string(argv[5]) == "quick_exit") std::quick_exit(0);
    std::exit(0);
  }
  if (command == "burst" && argc == 5) {
    std::mutex mutex;
    std::condition_variable never;
    for (int i = 0; i < 8; ++i) {
      std::thread([&] {
        std::unique_lock lock(mutex);
        never.wait(lock, [] { return false; });
      }).detach();
    }
    auto layout =
        SurfaceLayout::standard(PixelFormat::kBGRA, std::atoi(argv[2]), std::atoi(argv[3]), 16);
    std::vector<Surface> made;
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
      std::cout << made.emplace_back(Surface::create(layout)).id() << std::endl;
    }
    kill(getpid(), SIGKILL);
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
  if (command == "truncate" && argc == 4) {
    surface->lockForWriting();
    std::cout << "locked" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    const std::string object = "/dev/shm/tesserine-surface-" + registeredName(id);
    if (::truncate(object.c_str(), std::atoll(argv[3])) != 0) return 1;
    try {
      surface->unlockForWriting();
    } catch (...) {
    }
    std::cout << "done" << std::endl;
    return 0;
  }
  return 64;
}
