/*
 * Tests the step that writes a matte into the alpha bytes of a BGRA frame held on a surface. The
 * main test recomputes each alpha with a slow scalar model and compares it with the compositor's
 * output. The others pin down the fall-off at the window's edges, the inputs that are refused, and
 * how many surfaces the compositor remembers.
 */
#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/surface/SurfaceLock.h>

#include <cstring>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using platform::media::SurfacePixelBuffer;

// The compositor's formulas again, plainly, in doubles.
struct Reference {
  const Bytes& matte;
  const testing::TestFrame& frame;
  MatteWindow window;

  double sampleMatte(double u, double v) const {
    // Texel centres lie at half positions, hence the 0.5. For u = 0.5, px is 511.5, so texels 511
    // and 512 count half each.
    const double px = u * kMatteWidth - 0.5, py = v * kMatteHeight - 0.5;
    const double x0 = std::floor(px), y0 = std::floor(py);
    auto at = [&](double x, double y) {
      // The inner clamp keeps the double in a range that int can hold. The outer one repeats the
      // edge texel for positions beyond the matte.
      const int xi = std::clamp(static_cast<int>(std::clamp(x, -1.0, 2000.0)), 0, kMatteWidth - 1);
      const int yi = std::clamp(static_cast<int>(std::clamp(y, -1.0, 2000.0)), 0, kMatteHeight - 1);
      return matte[std::size_t(yi) * kMatteWidth + xi] / 255.0;
    };
    const double fx = px - x0, fy = py - y0;
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  }
  // Gives 1 or 0 to multiply by. sampleMatte() repeats edge texels, so without this factor taps
  // outside the window would add alpha.
  static double inside(double u, double v) { return u >= 0 && u <= 1 && v >= 0 && v <= 1; }
  std::array<double, 3> pixel(int x, int y) const {
    const std::uint8_t* p = &frame.bytes[(std::size_t(y) * frame.width + x) * 4];
    // The bytes are in BGRA order; the result is red, green, blue.
    return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
  }
  // The guide colour for one matte texel: the mean of four nearest pixels, taken half a texel to
  // each side of the centre. tw and th are the texel's size as a fraction of the frame.
  std::array<double, 3> guideAt(double fx, double fy, double tw, double th) const {
    std::array<double, 3> sum{0, 0, 0};
    for (int sy : {-1, 1}) {
      for (int sx : {-1, 1}) {
        const double px = std::clamp(fx + sx * tw * 0.5, 0.0, 1.0);
        const double py = std::clamp(fy + sy * th * 0.5, 0.0, 1.0);
        // px can be exactly 1, which would give the column just past the last one, hence the min.
        const int x = std::min(static_cast<int>(px * frame.width), frame.width - 1);
        const int y = std::min(static_cast<int>(py * frame.height), frame.height - 1);
        const auto c = pixel(x, y);
        for (int k = 0; k < 3; ++k) sum[k] += c[k] / 4;
      }
    }
    return sum;
  }
  double alpha(int gx, int gy) const {
    // From the pixel's centre to a position in the window. With the middle-half window on 1280
    // pixels, column 320 gives (320.5 / 1280 - 0.25) / 0.5 = 0.00078, or 0.8 matte texels in.
    // Column 319 comes out negative and gets alpha 0.
    const double u = ((gx + 0.5) / frame.width - window.x) / window.width;
    const double v = ((gy + 0.5) / frame.height - window.y) / window.height;
    if (!inside(u, v)) return 0;
    const double a = sampleMatte(u, v);
    const double texelU = 1.0 / kMatteWidth, texelV = 1.0 / kMatteHeight;
    // Where the centre and all nine taps, up to two texels away, agree to within about one level
    // and the value is close to 0 or 1, the matte is used as it is. Taps outside the window count
    // as 0, so an opaque matte is not solid right beside the window's edge.
    bool solid = true;
    for (int ty : {-2, 0, 2}) {
      for (int tx : {-2, 0, 2}) {
        const double tu = u + tx * texelU, tv = v + ty * texelV;
        solid = solid && std::fabs(sampleMatte(tu, tv) * inside(tu, tv) - a) < 0.004 &&
                (a < 0.004 || a > 0.996);
      }
    }
    if (solid) return a;
    const auto colour = pixel(gx, gy);
    double sum = 0, weights = 0;
    for (int ty = -1; ty <= 1; ++ty) {
      for (int tx = -1; tx <= 1; ++tx) {
        const double tu = u + tx * texelU, tv = v + ty * texelV;
        const auto g = guideAt(window.x + tu * window.width, window.y + tv * window.height,
                               texelU * window.width, texelV * window.height);
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (g[k] - colour[k]) * (g[k] - colour[k]);
        // Weight falls with distance, sigma 0.8 texels, and with colour difference, sigma 0.12. A
        // direct neighbour of the same colour as the pixel weighs exp(-0.78) = 0.46 and a diagonal
        // one 0.21, so alpha is drawn mostly from texels whose colour is like the pixel's own.
        const double weight =
            std::exp((tx * tx + ty * ty) * (-0.5 / 0.64) + d2 * (-0.5 / (0.12 * 0.12)));
        // A tap outside the window adds no alpha, but its weight still counts below, which makes
        // alpha fall off at the window's edge.
        sum += weight * sampleMatte(tu, tv) * inside(tu, tv);
        weights += weight;
      }
    }
    // The floor keeps the division finite when no tap's colour is near the pixel's and all the
    // weights vanish.
    return sum / std::max(weights, 0.0001);
  }
};

SurfacePixelBuffer onSurface(const testing::TestFrame& frame) {
  SurfacePixelBuffer buffer(frame.width, frame.height);
  platform::surface::SurfaceWriteLock lock(buffer.surface());
  // Copied row by row, because a surface's rows may be longer than width * 4 bytes.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow(),
                &frame.bytes[std::size_t(y) * frame.width * 4], std::size_t(frame.width) * 4);
  }
  return buffer;
}

Bytes stepMatte() {
  Bytes matte(kMatteBytes);
  for (int y = 0; y < kMatteHeight; ++y) {
    for (int x = 0; x < kMatteWidth; ++x) {
      // Three zones: clear up to column 400, opaque up to 700, then a diagonal ramp that wraps at
      // 256. They exercise the solid shortcut at both ends, hard edges and in-between values.
      matte[std::size_t(y) * kMatteWidth + x] =
          x < 400 ? 0 : (x < 700 ? 255 : static_cast<std::uint8_t>((x + y) % 256));
    }
  }
  return matte;
}

// The frame's colour steps where the step matte does, over the pattern.
testing::TestFrame steppedFrame(int width, int height, const MatteWindow& window) {
  auto frame = testing::patternFrame(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = ((x + 0.5) / width - window.x) / window.width;
      if (u * kMatteWidth >= 400 && u * kMatteWidth < 700) {
        // Offset 2 is red. The colour edge then lies on the matte's edge, which makes the colour
        // part of the weight matter there.
        frame.bytes[(std::size_t(y) * width + x) * 4 + 2] = 250;
      }
    }
  }
  return frame;
}

TEST(MatteCompositor, MatchesAScalarReference) {
  const struct {
    const char* name;
    MatteWindow window;
    int width, height;
    Bytes matte;
  } cases[] = {
      {"whole frame, step", {0, 0, 1, 1}, 1280, 720, stepMatte()},
      {"middle half, step", {0.25, 0, 0.5, 1}, 1280, 720, stepMatte()},
      {"whole frame, all 255", {0, 0, 1, 1}, 640, 360, Bytes(kMatteBytes, 255)},
      {"middle half, all 255", {0.25, 0, 0.5, 1}, 640, 360, Bytes(kMatteBytes, 255)},
      {"all 0", {0.1, 0.2, 0.6, 0.5}, 640, 360, Bytes(kMatteBytes, 0)},
      {"enlarged", {0.3, 0.3, 0.2, 0.2}, 1920, 1080, stepMatte()},
  };
  for (const auto& c : cases) {
    const auto frame = steppedFrame(c.width, c.height, c.window);
    auto buffer = onSurface(frame);
    MatteCompositor compositor(c.window);
    compositor.composite(c.matte, buffer);
    const Reference reference{c.matte, frame, c.window};
    int worst = 0, colourChanges = 0, zeroOutside = 0;
    platform::surface::SurfaceReadLock lock(buffer.surface());
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* got =
            buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow() + x * 4;
        const std::uint8_t* was = &frame.bytes[(std::size_t(y) * c.width + x) * 4];
        // Three bytes only: blue, green and red must stay as they were, while alpha is expected to
        // change.
        colourChanges += std::memcmp(got, was, 3) != 0;
        const double expected = std::clamp(reference.alpha(x, y), 0.0, 1.0) * 255;
        // A difference up to 0.5 counts as 0 and up to 1.5 as 1, which leaves room for rounding to
        // a byte.
        worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(got[3] - expected) - 0.5)));
        const double u = ((x + 0.5) / c.width - c.window.x) / c.window.width;
        // Left and right of the window alpha must be exactly 0. The check on `worst` alone would
        // let a 1 through.
        if (u < 0 || u > 1) zeroOutside += got[3] != 0;
      }
    }
    EXPECT_LE(worst, 1) << c.name;
    EXPECT_EQ(colourChanges, 0) << c.name;
    EXPECT_EQ(zeroOutside, 0) << c.name;
  }
}

TEST(MatteCompositor, EdgesOfAnOpaqueMatteFallOffInsideTheWindow) {
  // 1280 frame pixels over the 1024 matte texels: the first column lies within one texel of the
  // window's edge.
  const testing::TestFrame frame{2560, 100, Bytes(2560 * 100 * 4, 90)};
  auto buffer = onSurface(frame);
  MatteCompositor compositor({0.25, 0, 0.5, 1});
  compositor.composite(Bytes(kMatteBytes, 255), buffer);
  platform::surface::SurfaceReadLock lock(buffer.surface());
  auto alphaAt = [&](int x, int y) {
    return buffer.baseAddress()[y * buffer.bytesPerRow() + x * 4 + 3];
  };
  EXPECT_EQ(alphaAt(300, 50), 0);     // left quarter
  EXPECT_EQ(alphaAt(1280, 50), 255);  // middle
  // Column 640 lies 0.4 texels in, so the three left taps fall outside. With one colour
  // throughout, alpha is (1 + 0.46) / (1 + 2 * 0.46) = 0.76 of 255, about 194.
  EXPECT_LT(alphaAt(640, 50), 250);   // the window's first column: taps outside add no alpha
  EXPECT_GT(alphaAt(640, 50), 100);
  // Column 643 is 3.5 * 0.8 = 2.8 texels in, so even the taps two texels to the left are inside.
  EXPECT_EQ(alphaAt(643, 50), 255);  // more than a texel in: all taps inside
  EXPECT_EQ(alphaAt(2300, 50), 0);   // right quarter
}

TEST(MatteCompositor, RefusesWhatItCannotUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const MatteWindow window :
       {MatteWindow{0, 0, 0, 1}, MatteWindow{0, 0, 1, nan}, MatteWindow{0, 0, -1, 1}}) {
    EXPECT_THROW(MatteCompositor{window}, PersonMatteError);
  }
  MatteCompositor compositor({0, 0, 1, 1});
  // A frame in plain memory.
  platform::media::PixelBuffer plain(platform::media::PixelFormat::bgra32, 64, 32);
  // Filled with 7, so that any write to the alpha by the refused call would show.
  std::memset(plain.baseAddress(0), 7, std::size_t(plain.bytesPerRow(0)) * 32);
  try {
    compositor.composite(Bytes(kMatteBytes, 255), plain);
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(),
              "Cannot prepare the network's input: the frame is not on an IOSurface");
  }
  EXPECT_EQ(plain.baseAddress(0)[3], 7);
  // A short matte: refused, the frame untouched.
  const auto frame = testing::patternFrame(64, 32);
  auto buffer = onSurface(frame);
  EXPECT_THROW(compositor.composite(Bytes(kMatteBytes - 1, 255), buffer), PersonMatteError);
  platform::surface::SurfaceReadLock lock(buffer.surface());
  EXPECT_EQ(std::memcmp(buffer.baseAddress(), frame.bytes.data(), 64 * 4), 0);
  // Neither refused frame was remembered: the checks come before a surface is added to the map.
  EXPECT_EQ(compositor.frameTextureCount(), 0u);
}

TEST(MatteCompositor, RemembersSurfacesUpToItsBound) {
  MatteCompositor compositor({0, 0, 1, 1});
  const Bytes matte(kMatteBytes, 255);
  auto pool = platform::media::SurfacePixelBufferPool::make(32, 16);
  std::uint32_t firstId = 0;
  {
    // The frame is released at the end of this block, so that the pool can hand its surface out
    // again.
    auto frame = pool->createPixelBuffer();
    firstId = frame->surface().id();
    compositor.composite(matte, *frame);
    compositor.composite(matte, *frame);
    EXPECT_EQ(compositor.frameTextureCount(), 1u);
  }
  {
    auto recycled = pool->createPixelBuffer();  // the pool hands the same surface back
    EXPECT_EQ(recycled->surface().id(), firstId);
    compositor.composite(matte, *recycled);
    EXPECT_EQ(compositor.frameTextureCount(), 1u);
  }
  std::vector<SurfacePixelBuffer> frames;
  // All 97 are alive together, so each has a surface of its own. With the pool's one, the first 96
  // bring the map to 97 entries, and the last finds it full.
  for (int i = 0; i < 97; ++i) frames.emplace_back(32, 16);
  for (int i = 0; i < 96; ++i) compositor.composite(matte, frames[i]);
  EXPECT_EQ(compositor.frameTextureCount(), 97u);
  compositor.composite(matte, frames[96]);  // one more new surface empties the map first
  EXPECT_EQ(compositor.frameTextureCount(), 1u);
  platform::surface::SurfaceReadLock lock(frames[96].surface());
  EXPECT_EQ(frames[96].baseAddress()[3], 255);
}

}  // namespace
}  // namespace halvard::person_matte
