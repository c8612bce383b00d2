/*
 * Draws lines of text into a PGM file by running ImageMagick through the shell, then loads that
 * file as gray pixels. renderText makes a fresh temporary directory, builds one command with each
 * line passed through shellQuoted, and hands the output path to readPgm. The file and directory
 * are removed only after the pixels are in memory.
 */
#include "RenderedText.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sensitive_data_test {

namespace {

// Single quotes keep the shell from interpreting anything but the quote itself, so each ' closes
// the string, adds an escaped quote and reopens it.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

GrayPage readPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int64_t width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  // One whitespace byte ends the header; skipping more could swallow pixels whose values happen to
  // be blanks.
  in.get();
  if (magic != "P5" || maxValue != 255 || width <= 0 || height <= 0) {
    throw std::runtime_error("not an 8-bit PGM: " + path);
  }
  GrayPage page{width, height, std::vector<uint8_t>(size_t(width * height))};
  in.read(reinterpret_cast<char*>(page.pixels.data()), std::streamsize(page.pixels.size()));
  if (!in) throw std::runtime_error("short PGM: " + path);
  return page;
}

GrayPage renderText(const std::vector<std::string>& lines, int64_t width, int64_t height,
                    int pointSize, bool lightOnDark, int left, int top, int spacing, int jitter) {
  char dir[] = "/tmp/sensitive-text-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string out = std::string(dir) + "/page.pgm";
  const int step = spacing > 0 ? spacing : pointSize * 2;
  std::ostringstream command;
  command << "/usr/bin/convert -size " << width << "x" << height
          << " xc:" << (lightOnDark ? "'#202020'" : "white") << " -font DejaVu-Sans -pointsize "
          << pointSize << " -fill " << (lightOnDark ? "'#e8e8e8'" : "black");
  int y = top + pointSize;
  for (size_t i = 0; i < lines.size(); ++i) {
    command << " -annotate +" << left << "+" << y << " " << shellQuoted(lines[i]);
    y += step + jitter * int((7 * i) % 13);
  }
  command << " -depth 8 " << shellQuoted(out);
  if (std::system(command.str().c_str()) != 0) throw std::runtime_error("convert failed");
  GrayPage page = readPgm(out);
  std::remove(out.c_str());
  rmdir(dir);
  return page;
}

}  // namespace sensitive_data_test
