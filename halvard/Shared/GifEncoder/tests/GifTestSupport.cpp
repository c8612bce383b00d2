/*
 * Implements the helpers that let the tests look at an encoded GIF from outside the encoder. One
 * decoder feeds a byte vector to giflib and composites the images onto an RGB canvas; the other
 * runs the ffmpeg program on a file, once for durations and once for pixels. Both reset their
 * result first and report a failure to googletest as well as through the return value. The rest is
 * support for them: a temporary folder, a collecting output, file access and a command runner.
 */
#include "GifTestSupport.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <test_support/TempDir.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gif_encoder/ColorMath.h"

namespace halvard::gif::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gif-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer;
  // afterwards the pattern holds the real folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports file system errors there instead of throwing, as an
  // exception leaving a destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void MemoryOutput::write(std::span<const uint8_t> data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  ++writes;
}

namespace {

// Read position over a vector that it does not own; the vector must live until the GIF is closed.
struct MemoryReader {
  const std::vector<uint8_t>* data;
  size_t offset = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  // Capped at what is left, so the last read can be short and later ones return 0, which giflib
  // takes as the end of the data.
  const size_t n = std::min<size_t>(length, reader->data->size() - reader->offset);
  std::memcpy(buffer, reader->data->data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

}  // namespace

bool decodeWithGiflib(const std::vector<uint8_t>& file, DecodedGif& out) {
  MemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readFromMemory, &error);
  if (!gif) {
    ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
    return false;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
    // giflib has already allocated its state here, so the failure path has to close it; after a
    // failed open there is nothing to close.
    DGifCloseFile(gif, &error);
    return false;
  }
  out = DecodedGif{};
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  if (gif->SColorMap) {
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      out.globalColors.push_back({c.Red, c.Green, c.Blue});
    }
  }
  // Starts black and carries over from image to image, as disposal 1 asks. The disposal value is
  // recorded below but not applied to the canvas.
  std::vector<uint8_t> canvas(static_cast<size_t>(out.width) * out.height * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    // The loop count sits in the block after the NETSCAPE2.0 one, so the scan stops one short of
    // the end to keep e + 1 valid.
    for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& sub = image.ExtensionBlocks[e + 1];
        if (sub.ByteCount == 3 && sub.Bytes[0] == 1) {
          // The count is little-endian: bytes 1, 0, 0 give 0 and bytes 1, 5, 1 give 261.
          out.loopCount = sub.Bytes[1] | (sub.Bytes[2] << 8);
        }
      }
    }
    GraphicsControlBlock gcb{};
    // An image without a graphics control block keeps this value and counts as opaque.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    DecodedGif::Frame frame;
    frame.left = image.ImageDesc.Left;
    frame.top = image.ImageDesc.Top;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    frame.delayCentiseconds = gcb.DelayTime;
    frame.transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
    frame.transparentIndex = gcb.TransparentColor;
    frame.disposal = gcb.DisposalMode;
    // Copied, because DGifCloseFile frees the raster.
    frame.indices.assign(image.RasterBits,
                         image.RasterBits + static_cast<size_t>(frame.width) * frame.height);
    // An image's own colour table takes precedence over the global one.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const int index = frame.indices[static_cast<size_t>(y) * frame.width + x];
        // A transparent pixel leaves what earlier images drew there.
        if (frame.transparent && index == frame.transparentIndex) continue;
        const int cx = frame.left + x, cy = frame.top + y;
        if (cx >= out.width || cy >= out.height) continue;
        uint8_t* p = &canvas[(static_cast<size_t>(cy) * out.width + cx) * 3];
        const GifColorType& c = map->Colors[index];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
      }
    }
    out.frames.push_back(std::move(frame));
    // Stores a copy, so later images do not alter this picture.
    out.composited.push_back(canvas);
  }
  DGifCloseFile(gif, &error);
  return true;
}

std::vector<uint8_t> readFile(const std::string& path) { return test_support::readFileBytes(path); }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Returns the status from pclose, or -1 if the command could not be started. Zero means success,
// and that is what the callers here test for.
int runCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  // Each chunk is appended with its length, so zero bytes in raw video survive.
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  return pclose(pipe);
}

bool decodeWithFfmpeg(const std::string& path, int width, int height, FfmpegGif& out) {
  out = FfmpegGif{};
  std::string text;
  if (runCommand("ffmpeg -nostdin -hide_banner -loglevel error -i '" + path +
                     "' -c copy -f framemd5 - 2>&1",
                 text) != 0) {
    ADD_FAILURE() << "ffmpeg framemd5 failed: " << text;
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash
    std::istringstream fields(line);
    // The duration is the fourth field: a line starting "0, 0, 0, 7," gives 7. stoll skips the
    // space before it.
    std::string stream, dts, pts, duration;
    std::getline(fields, stream, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, duration, ',');
    out.durations.push_back(std::stoll(duration));
  }
  std::string raw;
  // Error output is not merged in as it is above, since text would shift the pixel data.
  if (runCommand("ffmpeg -nostdin -hide_banner -loglevel error -i '" + path +
                     "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -",
                 raw) != 0) {
    ADD_FAILURE() << "ffmpeg decode failed";
    return false;
  }
  const size_t frameBytes = static_cast<size_t>(width) * height * 3;
  // Raw video has no frame headers, so it is cut by size alone: 8x6 gives 144 bytes per frame.
  // Width and height must be those of the GIF, and an incomplete last frame is left out.
  for (size_t offset = 0; offset + frameBytes <= raw.size(); offset += frameBytes) {
    out.frames.emplace_back(raw.begin() + offset, raw.begin() + offset + frameBytes);
  }
  return true;
}

float oklabDistance(const uint8_t* p, const uint8_t* q) {
  return std::sqrt(ColorMath::distanceSquared(ColorMath::oklab(p[0], p[1], p[2]),
                                              ColorMath::oklab(q[0], q[1], q[2])));
}

}  // namespace halvard::gif::test
