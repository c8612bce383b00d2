// Writes the kernel library file: make_kernel_library OUT
#include <cstdio>
#include <exception>

#include "vocalith_service/KernelLibrary.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_kernel_library OUT\n", stderr);
    return 64;
  }
  try {
    // Removed first so that a failed write leaves no older library behind at OUT. The result is
    // ignored, since OUT need not exist.
    std::remove(argv[1]);
    vocalith_service::KernelLibrary::write(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_kernel_library: %s\n", e.what());
    return 1;
  }
  return 0;
}
