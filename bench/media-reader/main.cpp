// Decodes every frame of a movie through VideoFrameReader at the movie's own size and prints
// the frame count, the wall time and the frames per second.
// Usage: bench_media_reader FILE
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "halvard/media/MediaError.h"
#include "halvard/media/VideoFile.h"
#include "halvard/media/VideoFrameReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    auto video = halvard::media::VideoFile::open(argv[1]);
    auto size = video->pixelSize();
    auto start = std::chrono::steady_clock::now();
    halvard::media::VideoFrameReader reader(video, 0, INFINITY, size.width, size.height);
    halvard::media::YCbCrFrame frame(reader.frameWidth(), reader.frameHeight());
    long frames = 0;
    while (reader.readNextFrame(frame)) ++frames;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %ld seconds %.3f fps %.1f\n", frames, seconds, frames / seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
