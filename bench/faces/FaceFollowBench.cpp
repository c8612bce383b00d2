// Face following benchmark: the face follower over a recording with sparse sightings of one
// moving face, beside the plain way of finding a face in every frame (OpenCV's detectMultiScale
// on each decoded frame), in the same run. Prints both in source frames per second and their
// ratio. Usage: face_follow_bench VIDEO SIGHTINGS_FILE [YARDSTICK_FRAMES]
//   SIGHTINGS_FILE: one "timeMs x y side" line per sighting (the face's cover square).
//   YARDSTICK_FRAMES: detect in the first this many frames only (all by default); its rate is
//   those frames over the time to decode and search them.
#include <halvard/sensitive_data/ChunkFrames.h>
#include <halvard/sensitive_data/FaceFollower.h>
#include <halvard/sensitive_data/Scanner.h>

#include <platform/vision/FaceRectangles.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

using namespace halvard::sensitive_data;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: face_follow_bench VIDEO SIGHTINGS_FILE [YARDSTICK_FRAMES]\n";
    return 2;
  }
  const long long yardstickFrames = argc == 4 ? std::atoll(argv[3]) : 0;
  Options options;
  options.videoPath = argv[1];
  Scanner scanner(options);
  const TileGrid& grid = scanner.grid();
  const int64_t duration = scanner.durationMs();

  std::vector<Observation> observations;
  std::ifstream sightings(argv[2]);
  int64_t t = 0;
  double x = 0, y = 0, side = 0;
  while (sightings >> t >> x >> y >> side) {
    Observation o;
    o.timeMs = t;
    o.findings.push_back({"face", "face", "face", halvard::geometry::Rectangle(x, y, side, side)});
    observations.push_back(o);
  }
  // The face moves all the time: every sample changes every tile, and measures no scroll.
  ChangeTimeline timeline;
  std::vector<int64_t> sampled;
  for (int64_t s = 0; s < duration; s += options.sampleMs) {
    ChangeSample sample;
    sample.timeMs = s;
    sample.changedTiles.assign(size_t((grid.tileCount() + 63) / 64), ~0ull);
    timeline.samples.push_back(sample);
    sampled.push_back(s);
  }

  auto start = std::chrono::steady_clock::now();
  FaceFollower follower(scanner, observations, timeline, sampled);
  const std::vector<FaceTrack> tracks = follower.followPieces();
  const double followSeconds = secondsSince(start);
  size_t points = 0;
  for (const FaceTrack& track : tracks) points += track.path.size();
  std::fprintf(stderr, "followed in %.2f s\n", followSeconds);

  start = std::chrono::steady_clock::now();
  ChunkFrames frames(
      [&](bool isDecoded) { return scanner.makeChunkReader(0, duration, isDecoded); }, grid.widthPx,
      grid.heightPx, scanner.declaresReordering());
  const auto detector = platform::vision::HaarFaceRectangles::shared();
  std::vector<uint8_t> gray(size_t(grid.widthPx * grid.heightPx));
  int64_t frameCount = 0, withFace = 0;
  while (yardstickFrames <= 0 || frameCount < yardstickFrames) {
    const auto frame = frames.next([](int64_t) { return true; });
    if (!frame) break;
    const auto& image = *frame->image;
    const uint8_t* luma = image.baseAddress(0);
    for (int64_t r = 0; r < grid.heightPx; ++r) {
      std::copy_n(luma + r * image.bytesPerRow(0), grid.widthPx, gray.data() + r * grid.widthPx);
    }
    const auto faces = detector->detect({gray.data(), grid.widthPx, grid.heightPx});
    withFace += faces && !faces->empty();
    if (++frameCount % 300 == 0) {
      std::fprintf(stderr, "detected in %lld frames, %.2f s\n", (long long)frameCount,
                   secondsSince(start));
    }
  }
  const double detectSeconds = secondsSince(start);

  const int64_t videoFrames = (duration * 30 + 999) / 1000;  // a 30 fps recording
  const double followFps = double(videoFrames) / followSeconds;
  const double detectFps = double(frameCount) / detectSeconds;
  std::printf("video: %lld frames of %lldx%lld, %zu sightings; yardstick over %lld frames\n",
              (long long)videoFrames, (long long)grid.widthPx, (long long)grid.heightPx,
              observations.size(), (long long)frameCount);
  std::printf(
      "face follower: %.1f fps (%.2f s, %zu tracks, %zu path points, %lld frames made "
      "half, %lld face steps)\n",
      followFps, followSeconds, tracks.size(), points, (long long)follower.decodedFrames.load(),
      (long long)follower.followedFrames.load());
  std::printf("detectMultiScale per frame: %.1f fps (%.2f s, a face in %lld frames)\n", detectFps,
              detectSeconds, (long long)withFace);
  std::printf("ratio (follower / per-frame detection): %.2fx (goal 3x or better)\n",
              followFps / detectFps);
  return 0;
}
