// MatteWindow: the part of a camera frame a matte covers, in unit coordinates from the top-left
// corner (the whole frame is 0, 0, 1, 1); and the fixed matte size.
#pragma once

#include <cstddef>

namespace halvard::person_matte {

constexpr int kMatteWidth = 1024;
constexpr int kMatteHeight = 576;
constexpr std::size_t kMatteBytes = std::size_t{kMatteWidth} * kMatteHeight;  // 589,824

struct MatteWindow {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

// Throws PersonMatteError (noMetal) unless the origin is finite and the width and height are
// positive finite numbers.
void requireUsableWindow(const MatteWindow& window);

// A BGRA frame in memory: `bytesPerRow` apart, 4 bytes per pixel in B, G, R, A order.
struct BgraFrame {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
};

}  // namespace halvard::person_matte
