// The portrait of python-matplotlib-data (grace_hopper.jpg, 512 × 600) as 8-bit gray pixels,
// decoded by the ffmpeg command-line tool; empty when it cannot be read.
#pragma once

#include <test_support/Shell.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::vision::testing {

constexpr const char* kPortrait = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
constexpr int kPortraitWidth = 512, kPortraitHeight = 600;

inline std::vector<uint8_t> portraitGray() {
  const std::string command =
      "ffmpeg -v error -i " + test_support::shellQuoted(kPortrait) + " -f rawvideo -pix_fmt gray -";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<uint8_t> pixels(size_t(kPortraitWidth) * kPortraitHeight);
  const size_t n = std::fread(pixels.data(), 1, pixels.size(), pipe);
  ::pclose(pipe);
  pixels.resize(n);
  return pixels;
}

}  // namespace platform::vision::testing
