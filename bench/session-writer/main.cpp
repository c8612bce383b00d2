// bench_session_writer SCREEN_YUV OUTDIR: writes the 1920x1080 30 fps clip, looped to 60 s, as a
// segmented H.264 recording through the session writer, then the same frames through ffmpeg's
// libx264 HLS output at the recording encoder's preset, tune and threads; prints frames per
// second and CPU seconds per second of video.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <platform/log/LogHandler.h>
#include <strovel/Session/SessionWriter.h>

namespace {

namespace media = platform::media;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kSeconds = 60;
// 4:2:0 video takes one and a half bytes per pixel, a full luma plane and two quarter-size chroma
// planes: 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;
// The recording encoder's libx264 settings, given to the yardstick as well.
constexpr const char* kPreset = "ultrafast";
constexpr const char* kTune = "zerolatency";
constexpr int kThreads = 2;

// Passes warnings and worse on to stderr and drops the rest, so that routine messages don't fill
// the output during the timed run. The reported level is fixed at notice, and setLogLevel has no
// effect on it.
class QuietHandler : public platform::log::LogHandler {
 public:
  void log(platform::log::LogLevel level, std::string_view message, const platform::log::Metadata*,
           std::string_view source, std::string_view, std::string_view, unsigned) override {
    if (level >= platform::log::LogLevel::warning) {
      // A string_view need not end in a zero byte, so each length is passed along with its
      // pointer.
      std::fprintf(stderr, "[%.*s] %.*s\n", int(source.size()), source.data(), int(message.size()),
                   message.data());
    }
  }
  platform::log::LogLevel logLevel() const override { return platform::log::LogLevel::notice; }
  void setLogLevel(platform::log::LogLevel) override {}
  const platform::log::Metadata& metadata() const override { return metadata_; }
  void setMetadata(platform::log::Metadata m) override { metadata_ = std::move(m); }
  std::unique_ptr<LogHandler> clone() const override { return std::make_unique<QuietHandler>(); }

 private:
  platform::log::Metadata metadata_;
};

// User plus system time in seconds: 1 s 500,000 us of user time and 250,000 us of system time give
// 1.75. RUSAGE_SELF sums all threads of this process, so the result can grow faster than wall
// time; RUSAGE_CHILDREN covers children that have ended and been waited for.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec) +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e6;
}

double wallSeconds() {
  timespec ts{};
  // The monotonic clock does not jump when the system's date is set, so differences between two
  // readings are usable as durations.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCREEN_YUV OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  const std::filesystem::path out = argv[2];
  int fd = ::open(clip.c_str(), O_RDONLY);
  struct stat st {};
  // fstat runs only when open succeeded. Requiring one whole frame keeps clipFrames at 1 or more,
  // which the modulo and the division by it below depend on.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < off_t(kFrameBytes)) {
    std::fprintf(stderr, "cannot read %s\n", clip.c_str());
    return 1;
  }
  const size_t clipFrames = size_t(st.st_size) / kFrameBytes;
  // The clip is mapped rather than read, so pages not yet in memory are loaded when the timed loop
  // first touches them.
  auto* yuv =
      static_cast<const uint8_t*>(mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0));
  // Everything already in OUTDIR is deleted, so the clip must be kept somewhere else: ffmpeg opens
  // it again by its path later.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out / "writer");
  std::filesystem::create_directories(out / "ffmpeg");

  const int total = kFps * kSeconds;
  const double start = 1000.0;
  auto session = std::make_shared<strovel::Session>(start, start + kSeconds);
  platform::log::Logger logger("bench", std::make_unique<QuietHandler>());
  strovel::configuration::VideoCompressionSettings compression;
  compression.maxKeyFrameInterval = 60;
  int dropped = 0;

  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const double wall0 = wallSeconds();
  {
    // The writer lives in a block of its own so that its destructor, like completeRecording, has
    // run before the closing times are read.
    strovel::SessionWriter writer(
        "display-0", session, false, false,
        strovel::AssetWriterSettings::video("h264", kWidth, kHeight, compression, double(kFps)),
        out / "writer", true, nullptr, logger, nullptr);
    auto pool =
        media::PixelBufferPool::make(media::PixelFormat::yuv420BiPlanarVideoRange, kWidth, kHeight);
    // The bound is inclusive: 1801 frames are handed over, the last stamped at start + 60 s, the
    // session's end. The rates printed below divide the 1800 of total.
    for (int i = 0; i <= total; ++i) {
      // Loops the clip: with 700 frames in it, frame 1500 is clip frame 100.
      const uint8_t* frame = yuv + (size_t(i) % clipFrames) * kFrameBytes;
      auto image = pool->createPixelBuffer();
      // Copied row by row because the buffer's bytesPerRow may be larger than the width, while the
      // clip's rows are packed. This copying is inside the timed section and counts towards the
      // writer's figures.
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(image->baseAddress(0) + size_t(y) * image->bytesPerRow(0),
                    frame + size_t(y) * kWidth, kWidth);
      }
      // The clip stores the whole U plane after luma, at byte 2,073,600, and V 518,400 bytes
      // later. The biplanar buffer wants them interleaved in one plane, so each chroma row becomes
      // U, V, U, V.
      const uint8_t* u = frame + size_t(kWidth) * kHeight;
      const uint8_t* v = u + size_t(kWidth / 2) * (kHeight / 2);
      for (int y = 0; y < kHeight / 2; ++y) {
        uint8_t* row = image->baseAddress(1) + size_t(y) * image->bytesPerRow(1);
        for (int x = 0; x < kWidth / 2; ++x) {
          row[2 * x] = u[y * (kWidth / 2) + x];
          row[2 * x + 1] = v[y * (kWidth / 2) + x];
        }
      }
      const media::MediaTime t(int64_t{i}, kFps);
      const double pts = start + t.seconds();
      // As fast as the writer takes frames: a frame the queue has no room for waits (this
      // measures throughput; a capture would have it dropped).
      while (!writer.assetWriterInput().isReadyForMoreMediaData()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      writer.processSampleBuffer(
          media::SampleBuffer::image(image, media::MediaTime::fromSeconds(pts, 1'000'000'000),
                                     media::MediaTime(1, kFps)),
          media::MediaTime::fromSeconds(pts, 1'000'000'000));
    }
    // The loss count is read after the recording is completed, and copied out because the writer
    // ends with this block.
    writer.completeRecording();
    dropped = int(writer.framesLost());
  }
  const double wall1 = wallSeconds();
  const double cpu1 = cpuSeconds(RUSAGE_SELF);

  // Rounds up so that the loops cover total: 700 clip frames need (1800 + 699) / 700 = 3 loops.
  // ffmpeg's -stream_loop counts the repeats after the first pass, hence loops - 1, and -frames:v
  // cuts the surplus.
  const int loops = int((total + clipFrames - 1) / clipFrames);
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 "
      "-stream_loop " +
      std::to_string(loops - 1) + " -i '" + clip + "' -frames:v " + std::to_string(total) +
      " -c:v libx264 -preset " + kPreset + " -tune " + kTune + " -threads " +
      std::to_string(kThreads) + " -f hls -hls_time 2 -hls_playlist_type vod '" +
      (out / "ffmpeg" / "out.m3u8").string() + "'";
  // std::system waits for the command, so ffmpeg's CPU time has been added to the children's total
  // by the second reading. Taking the difference leaves out any earlier children.
  const double ccpu0 = cpuSeconds(RUSAGE_CHILDREN);
  const double wall2 = wallSeconds();
  int rc = std::system(cmd.c_str());
  const double wall3 = wallSeconds();
  const double ccpu1 = cpuSeconds(RUSAGE_CHILDREN);
  // A failure is reported but the results are still printed; the exit code at the end tells that
  // the ffmpeg figures don't count.
  if (rc != 0) std::fprintf(stderr, "ffmpeg failed: %d\n", rc);

  const double writerWall = wall1 - wall0, ffmpegWall = wall3 - wall2;
  // CPU time is divided by the 60 s of video, not by the wall time: 30 CPU seconds come out as
  // 0.500 however long the run took.
  std::printf(
      "session writer (libx264, segmented)  %7.1f frames/s  %.3f CPU s per s of video  (%d frames "
      "lost)\n",
      total / writerWall, (cpu1 - cpu0) / kSeconds, dropped);
  std::printf(
      "ffmpeg -preset %s -tune %s -threads %d -f hls  %7.1f frames/s  %.3f CPU s per s "
      "of video\n",
      kPreset, kTune, kThreads, total / ffmpegWall, (ccpu1 - ccpu0) / kSeconds);
  // A ratio above 1 means the writer was faster: 300 frames/s against 400 gives 0.750, and still
  // keeps up with the 30 that real time needs.
  std::printf("ratio writer/ffmpeg frames/s          %7.3f   (real time needs %d frames/s: %s)\n",
              (total / writerWall) / (total / ffmpegWall), kFps,
              total / writerWall >= kFps ? "keeps up" : "falls behind");
  return rc == 0 ? 0 : 1;
}
