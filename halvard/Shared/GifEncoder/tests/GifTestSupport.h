// Test helpers: temp folders, in-memory outputs, and GIF reading through giflib and ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif_encoder/Float3.h"
#include "gif_encoder/GifOutput.h"
#include "gif_encoder/Palette.h"

namespace halvard::gif::test {

// A folder made with mkdtemp, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class MemoryOutput : public GifOutput {
 public:
  void write(std::span<const uint8_t> bytes) override;
  std::vector<uint8_t> bytes;
  int writes = 0;
};

// A GIF as giflib decodes it, with every frame composited onto the canvas.
struct DecodedGif {
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int delayCentiseconds = 0;
    bool transparent = false;
    int transparentIndex = -1;
    int disposal = 0;
    std::vector<uint8_t> indices;  // raster order, width x height
  };
  int width = 0, height = 0;
  int loopCount = -1;  // -1 when the file has no loop extension
  std::vector<Rgb> globalColors;
  std::vector<Frame> frames;
  std::vector<std::vector<uint8_t>> composited;  // rgb24, one per frame
};

// Decodes with DGifSlurp; fails the current test (and returns false) when giflib refuses it.
bool decodeWithGiflib(const std::vector<uint8_t>& file, DecodedGif& out);
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status and standard output.
int runCommand(const std::string& command, std::string& output);

// What ffmpeg makes of a GIF: its frame durations (framemd5 of the demuxed frames) and its
// composited frames (decoded without frame-rate conversion).
struct FfmpegGif {
  std::vector<int64_t> durations;            // in the stream's time base (1/100 s for GIF)
  std::vector<std::vector<uint8_t>> frames;  // rgb24
};
bool decodeWithFfmpeg(const std::string& path, int width, int height, FfmpegGif& out);

float oklabDistance(const uint8_t* p, const uint8_t* q);

}  // namespace halvard::gif::test
