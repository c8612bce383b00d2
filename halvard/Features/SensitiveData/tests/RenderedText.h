// Text pages rendered by ImageMagick at test time, read back as 8-bit gray pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensitive_data_test {

struct GrayPage {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> pixels;
};

// Renders lines of text in DejaVu Sans at the given pixel size on a width × height page, dark
// on light unless `lightOnDark`; lines start at (left, top) and stand `spacing` pixels apart.
GrayPage renderText(const std::vector<std::string>& lines, int64_t width, int64_t height,
                    int pointSize, bool lightOnDark = false, int left = 20, int top = 10,
                    int spacing = 0, int jitter = 0);

// Reads a binary 8-bit PGM file.
GrayPage readPgm(const std::string& path);

}  // namespace sensitive_data_test
