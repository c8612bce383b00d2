// gif_inspect FILE [FRAMES]: reads a GIF with giflib's DGifSlurp and prints what it holds as
// JSON ({"width", "height", "loopCount" (-1 without a loop extension), "delays"}); with FRAMES,
// also writes every frame composited onto the canvas there, rgb24, one after another.
#include <cstdio>
#include <string>

#include "GifTestSupport.h"

int main(int argc, char** argv) {
  using namespace halvard::gif::test;
  if (argc < 2) {
    std::fprintf(stderr, "usage: gif_inspect FILE [FRAMES]\n");
    return 2;
  }
  DecodedGif gif;
  if (!decodeWithGiflib(readFile(argv[1]), gif)) return 1;
  std::string delays;
  for (const auto& frame : gif.frames) {
    if (!delays.empty()) delays += ",";
    delays += std::to_string(frame.delayCentiseconds);
  }
  std::printf("{\"width\":%d,\"height\":%d,\"loopCount\":%d,\"colors\":%zu,\"delays\":[%s]}\n",
              gif.width, gif.height, gif.loopCount, gif.globalColors.size(), delays.c_str());
  if (argc > 2) {
    std::vector<uint8_t> all;
    for (const auto& frame : gif.composited) all.insert(all.end(), frame.begin(), frame.end());
    writeFile(argv[2], all);
  }
  return 0;
}
