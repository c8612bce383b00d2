// gif_bench: encodes raw rgb24 frames into an animated GIF and prints the time it took.
//   gif_bench INPUT.rgb WIDTH HEIGHT FPS OUTPUT.gif [THREADS] [balanced|high|exact|SETTINGS]
// Every frame is sampled for the palette (pixel stride 2), then every frame is encoded. SETTINGS
// is "keep,lossy,lossyFlat,textureContrast,exact,spread,strength,maxColors": the six fields of
// GifEncodingSettings' constructor, the dither's three in the middle.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gif_encoder/GifEncoderError.h"
#include "gif_encoder/GifFileOutput.h"
#include "gif_encoder/GifPaletteSampler.h"
#include "gif_encoder/GifStreamEncoder.h"
#include "gif_encoder/ParallelLoop.h"

using namespace halvard::gif;

namespace {

// A preset name, or the eight numbers of SETTINGS; false when the text is neither.
bool parseSettings(const std::string& text, GifEncodingSettings& out) {
  // The whole preset is assigned first and lossyDistance is zeroed afterwards; the other way round
  // the assignment would overwrite the zero.
  if (text == "balanced" || text == "exact") {
    out = GifEncodingSettings::balanced();
    if (text == "exact") out.lossyDistance = 0;  // lossless LZW: palette and dither only
    return true;
  }
  if (text == "high") {
    out = GifEncodingSettings::high();
    return true;
  }
  // sscanf returns how many values it converted, so a misspelled preset name gives 0 and "1,2,3"
  // gives 3. Both fail the test for 8, and out is left as it was.
  float v[7];
  int maxColors = 0;
  if (std::sscanf(text.c_str(), "%f,%f,%f,%f,%f,%f,%f,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &v[6], &maxColors) != 8) {
    return false;
  }
  // The order in the text is the order of the arguments: "1,2,3,4,5,6,7,64" passes 1 to 4
  // directly, 5 to 7 through DitherSettings, and 64 as maxColors.
  out = GifEncodingSettings(v[0], v[1], v[2], v[3], DitherSettings{v[4], v[5], v[6]}, maxColors);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(
        stderr, "usage: %s INPUT.rgb WIDTH HEIGHT FPS OUTPUT.gif [THREADS] [balanced|high|exact]\n",
        argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const double fps = std::atof(argv[4]);
  const std::string output = argv[5];
  // hardware_concurrency may return 0 when the count can't be determined; the check below then
  // stops the run and THREADS has to be given.
  const int threads =
      argc > 6 ? std::atoi(argv[6]) : static_cast<int>(std::thread::hardware_concurrency());
  const std::string quality = argc > 7 ? argv[7] : "balanced";
  GifEncodingSettings settings;
  // atoi returns 0 for text without a number, so "abc" as a size or thread count is refused here
  // too.
  if (width <= 0 || height <= 0 || threads <= 0 || !parseSettings(quality, settings)) {
    std::fprintf(stderr, "gif_bench: bad size, thread count or settings\n");
    return 2;
  }

  std::ifstream in(input, std::ios::binary);
  // The whole input is read before the clock starts, so reading it is not in the printed times. A
  // file that can't be opened leaves raw empty and ends at the "no frames" message.
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cast comes first so that the product is computed in size_t. At 640x480 a frame is 921,600
  // bytes; the division drops an incomplete last frame, so 2,000,000 bytes hold 2 frames.
  const size_t frameBytes = static_cast<size_t>(width) * height * 3;
  const size_t frameCount = raw.size() / frameBytes;
  if (frameCount == 0) {
    std::fprintf(stderr, "gif_bench: no frames in %s\n", input.c_str());
    return 1;
  }
  // Describes frame i in place, by a pointer into raw with rows packed at width * 3 bytes. raw
  // must therefore not be resized or destroyed while a frame is in use.
  const auto frame = [&](size_t i) {
    return GifFramePixels{raw.data() + i * frameBytes, width, height,
                          static_cast<std::ptrdiff_t>(width) * 3, GifFramePixels::Layout::rgb};
  };

  // Opened only after the arguments and input have passed, because O_TRUNC empties an existing
  // output file.
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(output.c_str());
    return 1;
  }
  try {
    ParallelLoop loop(threads);
    const auto start = std::chrono::steady_clock::now();
    GifPaletteSampler sampler(2);
    // The encoder's constructor takes the finished palette, so all the frames are sampled in a
    // first pass and encoded in a second.
    for (size_t i = 0; i < frameCount; ++i) sampler.add(frame(i));
    const auto palette = sampler.makePalette(settings.maxColors, &loop);
    const auto paletteDone = std::chrono::steady_clock::now();
    GifFileOutput out(fd);
    GifStreamEncoder encoder(width, height, fps, palette, settings, true, out, &loop);
    // The frame's index is its position in time, and finish gets the index one past the last: 10
    // frames are added at 0 to 9 and finished at 10.
    for (size_t i = 0; i < frameCount; ++i) encoder.add(frame(i), static_cast<int64_t>(i));
    const GifEncodingStats stats = encoder.finish(static_cast<int64_t>(frameCount));
    const auto end = std::chrono::steady_clock::now();
    const double total = std::chrono::duration<double>(end - start).count();
    // palette_s is a part of total_s, not an addition to it.
    const double paletteSeconds = std::chrono::duration<double>(paletteDone - start).count();
    std::printf("frames=%zu gif_frames=%lld bytes=%lld threads=%d palette_s=%.3f total_s=%.3f\n",
                frameCount, static_cast<long long>(stats.writtenFrameCount),
                static_cast<long long>(stats.bytes), threads, paletteSeconds, total);
  } catch (const GifEncoderError& e) {
    std::fprintf(stderr, "gif_bench: %s\n", e.what());
    // By this point out and encoder have been destroyed, as they live inside the try block.
    close(fd);
    return 1;
  }
  close(fd);
  return 0;
}
