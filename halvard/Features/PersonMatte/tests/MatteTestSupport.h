// Shared by the person-matte tests: model folders written now by the stand-in script (python3
// with python3-onnx), generated frames and plain scalar references in doubles.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvard/person_matte/MatteWindow.h>
#include <test_support/Shell.h>
#include <test_support/TempDir.h>

namespace halvard::person_matte::testing {

namespace fs = std::filesystem;

// A fresh folder for one test, inside one folder of the test program's that goes at its exit.
inline fs::path scratch(const std::string& name) {
  static test_support::TempDir root("person-matte");
  static std::atomic<int> counter{0};
  const fs::path path = root / (std::to_string(counter++) + "-" + name);
  fs::create_directories(path);
  return path;
}

// A model folder by the stand-in script with `options`.
inline fs::path standinModel(const std::string& options = "") {
  const fs::path dir = scratch("model");
  const std::string script =
      std::string(std::getenv("TESSERINE_SOURCE_DIR")) + "/scripts/make-standin-matte-model";
  const std::string command = script + " " + dir.string() + " " + options;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir;
}

// What a shell command prints on standard output; a failing command fails the test.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// A lossless RGB H.264 movie (libx264rgb, so every decoder gives back the same red) of
// `frames` frames at 30 fps and `size`, black, with `filters` (ffmpeg's, on rgb24) applied.
inline fs::path rgbVideo(const fs::path& folder, const std::string& name, int frames,
                         const std::string& filters, const std::string& size = "1024x576") {
  const fs::path file = folder / name;
  commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i " +
                test_support::shellQuoted("color=c=black:s=" + size + ":r=30,format=rgb24" +
                                          (filters.empty() ? "" : "," + filters)) +
                " -frames:v " + std::to_string(frames) + " -c:v libx264rgb -qp 0 " +
                test_support::shellQuoted(file.string()));
  return file;
}

// The red plane of every frame of a movie at its own size, as ffmpeg decodes it.
inline std::vector<std::vector<std::uint8_t>> ffmpegRedPlanes(const fs::path& video, int width,
                                                              int height) {
  const std::string rgb =
      commandOutput("ffmpeg -nostdin -v error -i " + test_support::shellQuoted(video.string()) +
                    " -f rawvideo -pix_fmt rgb24 -");
  const std::size_t frameBytes = std::size_t(width) * height * 3;
  std::vector<std::vector<std::uint8_t>> planes;
  for (std::size_t at = 0; at + frameBytes <= rgb.size(); at += frameBytes) {
    std::vector<std::uint8_t> red(std::size_t(width) * height);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = std::uint8_t(rgb[at + i * 3]);
    planes.push_back(std::move(red));
  }
  return planes;
}

// The stand-in network's matte of a frame as large as the matte: the input pass's full red
// plane, whose 2 x 2 bilinear taps per pixel weigh each row and column 3/4 and its neighbours
// 1/8 each (edges clamped).
inline std::vector<double> standinMatte(const std::vector<std::uint8_t>& red) {
  // Rows first, then columns: the same sums in the same order as tap by tap, computed once per
  // pixel instead of three times (this runs over every test frame, also in sanitizer builds).
  std::vector<double> across(kMatteBytes);
  for (int y = 0; y < kMatteHeight; ++y) {
    const std::uint8_t* row = &red[std::size_t(y) * kMatteWidth];
    double* out = &across[std::size_t(y) * kMatteWidth];
    for (int x = 0; x < kMatteWidth; ++x) {
      out[x] = 0.75 * double(row[x]) + 0.125 * (double(row[std::max(x - 1, 0)]) +
                                                double(row[std::min(x + 1, kMatteWidth - 1)]));
    }
  }
  std::vector<double> matte(kMatteBytes);
  for (int y = 0; y < kMatteHeight; ++y) {
    const double* above = &across[std::size_t(std::max(y - 1, 0)) * kMatteWidth];
    const double* here = &across[std::size_t(y) * kMatteWidth];
    const double* below = &across[std::size_t(std::min(y + 1, kMatteHeight - 1)) * kMatteWidth];
    double* out = &matte[std::size_t(y) * kMatteWidth];
    for (int x = 0; x < kMatteWidth; ++x) out[x] = 0.75 * here[x] + 0.125 * (above[x] + below[x]);
  }
  return matte;
}

// A BGRA frame in memory with a pattern that varies in both directions and every channel.
struct TestFrame {
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
  BgraFrame view() const { return {bytes.data(), width, height, width * 4}; }
};

inline TestFrame patternFrame(int width, int height, unsigned seed = 1) {
  TestFrame frame{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.bytes[(std::size_t(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 7 + y * 3 + seed) % 256);
      p[1] = static_cast<std::uint8_t>((x * x + y * 5 + seed * 11) % 256);
      p[2] = static_cast<std::uint8_t>(((x / 9) * 40 + (y / 13) * 23 + seed) % 256);
      p[3] = 255;
    }
  }
  return frame;
}

// The GPU's linear sampler at unit coordinate (u, v), clamp to edge, channel c (0 red).
inline double referenceSample(const TestFrame& frame, double u, double v, int c) {
  const double px = u * frame.width - 0.5, py = v * frame.height - 0.5;
  const double x0 = std::floor(px), y0 = std::floor(py);
  const double fx = px - x0, fy = py - y0;
  auto at = [&](double x, double y) {
    const int xi = std::clamp(static_cast<int>(x), 0, frame.width - 1);
    const int yi = std::clamp(static_cast<int>(y), 0, frame.height - 1);
    return frame.bytes[(std::size_t(yi) * frame.width + xi) * 4 + (2 - c)] / 255.0;
  };
  const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// One plane value of the input pass: the mean of tx x ty samples, normalised to -1..1.
inline double referencePlane(const TestFrame& frame, const MatteWindow& window, int w, int h,
                             int tx, int ty, int gx, int gy, int c) {
  double sum = 0;
  for (int j = 0; j < ty; ++j) {
    for (int i = 0; i < tx; ++i) {
      const double u = window.x + (gx + (i + 0.5) / tx) / w * window.width;
      const double v = window.y + (gy + (j + 0.5) / ty) / h * window.height;
      sum += referenceSample(frame, u, v, c);
    }
  }
  return (sum / (tx * ty) - 0.5) / 0.5;
}

}  // namespace halvard::person_matte::testing
