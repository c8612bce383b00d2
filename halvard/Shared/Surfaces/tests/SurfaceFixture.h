// A registry folder of the test program's own, so that ids are predictable and reused.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <platform/surface/Surface.h>

namespace halvard::surfaces::testing {

// The registry folder belongs to the suite, not to one test: tests of a suite share it, and a
// surface left alive in one would take up an id in the next.
class SurfaceFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = std::filesystem::temp_directory_path() / "halvard-surfaces-XXXXXX";
    // mkdtemp writes the final name into `pattern`, so `registry_` is set after it. On failure the
    // assertion returns before the environment is changed.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    registry_ = pattern;
    setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(registry_); }

  static platform::surface::Surface makeSurface(platform::surface::PixelFormat format,
                                                std::uint32_t width, std::uint32_t height,
                                                std::uint32_t rowAlignment = 16) {
    return platform::surface::Surface::create(
        platform::surface::SurfaceLayout::standard(format, width, height, rowAlignment));
  }

  // Inline, so that the header can define it for several test sources.
  static inline std::string registry_;
};

}  // namespace halvard::surfaces::testing
