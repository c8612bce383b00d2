#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/PersonMatte.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <halvard/person_matte/PersonMatteSweep.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <platform/files/FileDescriptor.h>
#include <platform/media/PlatformError.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace halvard::person_matte {

using native_bridge::JSType;
using platform::media::PlatformError;

namespace {

std::mutex systemVersionLock;
std::optional<PersonMatte::SystemVersion> systemVersion;  // guarded by systemVersionLock

bool systemRunsMatteVideo() {
  std::lock_guard guard(systemVersionLock);
  return !systemVersion || systemVersion->major >= 15;
}

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Emptying the output first would destroy a source that it names: the movie itself, or for a
// recording its playlist or one of its segment files (by any path or link).
void refuseOutputNamingVideo(const media::VideoFile& video, const std::string& videoPath,
                             const std::string& outputPath) {
  const auto output = identityOf(outputPath);
  if (!output) return;
  std::vector<std::filesystem::path> sources{videoPath};
  if (const auto& playlist = video.playlistFile()) {
    for (const auto& part : playlist->parts()) sources.push_back(part.url);
  }
  for (const auto& source : sources) {
    if (identityOf(source) == output) {
      throw PersonMatteError::unreadableVideo("the output path names the video itself");
    }
  }
}

// Opens the output emptied for writing; only a regular file is taken (O_NONBLOCK keeps a FIFO
// from blocking the open).
platform::files::FileDescriptor openOutput(const std::string& outputPath) {
  const int fd =
      ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) throw PlatformError::posix(errno, outputPath);
  platform::files::FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw PlatformError::posix(errno, outputPath);
  if (!S_ISREG(info.st_mode))
    throw PlatformError("posix", EINVAL, outputPath + ": not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

void writeAt(int fd, std::span<const std::uint8_t> bytes, off_t offset,
             const std::string& outputPath) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::posix(errno, outputPath);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void PersonMatte::setSystemVersionForTesting(std::optional<SystemVersion> version) {
  std::lock_guard guard(systemVersionLock);
  systemVersion = version;
}

bool PersonMatte::isSupported(const std::string&) { return false; }

bool PersonMatte::prewarm(const std::string&) { return false; }

PersonMatteSweepStats PersonMatte::matteVideo(const std::string& videoPath,
                                              const std::string& modelDirectoryPath,
                                              const std::string& outputPath,
                                              const std::optional<PersonMatteWindow>& window,
                                              std::optional<std::int64_t> laneCount) {
  if (!systemRunsMatteVideo()) throw PersonMatteError::unsupportedSystem();
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const auto video = media::VideoFile::open(videoPath);
    const auto frameTimes = video->readFrameTimes();
    refuseOutputNamingVideo(*video, videoPath, outputPath);
    const auto n = static_cast<std::int64_t>(frameTimes.size());
    const CompiledModels programs = PersonMatteModels::locate(modelDirectoryPath);
    const MatteWindow rect = window ? window->rect() : MatteWindow{0, 0, 1, 1};
    const int lanes = laneCount ? static_cast<int>(std::clamp<std::int64_t>(
                                      *laneCount, 1, PersonMatteSweep::kMaxLaneCount))
                                : kDefaultLaneCount;
    PersonMatteSweep sweep(video, frameTimes, programs, rect, lanes);

    const platform::files::FileDescriptor output = openOutput(outputPath);
    std::vector<FrameRange> segments;
    for (std::int64_t lower = 0; lower < n; lower += 30) {
      segments.push_back({lower, std::min<std::int64_t>(lower + 30, n)});
    }
    std::mutex writeLock;
    const auto result = sweep.run(
        segments,
        [&](std::int64_t frameIndex, std::span<const std::uint8_t> matte) {
          std::lock_guard guard(writeLock);
          writeAt(output.get(), matte.first(kMatteBytes),
                  static_cast<off_t>(frameIndex) * static_cast<off_t>(kMatteBytes), outputPath);
        },
        [&] { return probe.isCancelled(); });
    PersonMatteSweepStats stats;
    stats.frameCount = result.frameCount;
    stats.seconds = result.seconds;
    stats.framesPerSecond =
        result.seconds > 0 ? static_cast<double>(result.frameCount) / result.seconds : 0;
    stats.width = kMatteWidth;
    stats.height = kMatteHeight;
    return stats;
  });
}

const native_bridge::GroupDescriptor& PersonMatte::exposedGroup() {
  using native_bridge::MethodDescriptor;
  using native_bridge::MethodKind;
  static const native_bridge::GroupDescriptor group{
      "personMatte",
      "The camera cutout's person matte, computed on the Neural Engine with the model's exported "
      "Core ML programs\n(`tools/export_coreml` in the training toolkit, compiled into "
      "`app/bin/arm64/person-matte/<model>/`).",
      native_bridge::GroupIsolation::kShared,
      {
          MethodDescriptor{
              .name = "isSupported",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Whether this machine runs the camera matte with the bundled `model`: Apple "
                  "silicon (the Neural Engine), macOS 15,\nand the model's programs next to the "
                  "halvard. Elsewhere the camera has no cutout.",
              .parameters = {{"model", JSType::string(), false}},
              .result = JSType::boolean(),
              .isThrowing = false,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto model = args.next<std::string>();
                    return native_bridge::PreparedCall::method(
                        [model = std::move(model)](const native_bridge::ResultEncoder& out) {
                          return out.encode(isSupported(model));
                        });
                  }},
          MethodDescriptor{
              .name = "prewarm",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Loads the bundled `model` once and lets it go, so the first camera cutout "
                  "does not wait for it: a Mac's first load\nof a model (again after each app "
                  "update) compiles its programs for the Neural Engine, ~10 s, which Core ML "
                  "then\ncaches (a later load ~0.1 s). Called early after launch. Whether it "
                  "loaded; false where the matte does not run.",
              .parameters = {{"model", JSType::string(), false}},
              .result = JSType::boolean(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto model = args.next<std::string>();
                    return native_bridge::PreparedCall::method(
                        [model = std::move(model)](const native_bridge::ResultEncoder& out) {
                          return out.encode(prewarm(model));
                        });
                  }},
          MethodDescriptor{
              .name = "matteVideo",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Mattes every frame of a video and writes them to `outputPath` as raw "
                  "576×1024 u8 frames in frame order: the\nquality gate's input (the network's "
                  "mattes, before the flicker filter and the chunk encoding the camera's "
                  "cache\napplies). `laneCount` frames are in flight at once (default 4).",
              .parameters = {{"videoPath", JSType::string(), false},
                             {"modelDirectoryPath", JSType::string(), false},
                             {"outputPath", JSType::string(), false},
                             {"window", JSType::optional(PersonMatteWindow::jsType()), true},
                             {"laneCount", JSType::optional(JSType::number()), true},
                             {"signal", JSType::optional(JSType::abortSignal()), true}},
              .result = PersonMatteSweepStats::jsType(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto videoPath = args.next<std::string>();
                    auto modelDirectoryPath = args.next<std::string>();
                    auto outputPath = args.next<std::string>();
                    auto window = args.nextIfPresent<PersonMatteWindow>();
                    auto laneCount = args.nextIfPresent<std::int64_t>();
                    // Decoding the signal registers it with the call; an abort cancels the task.
                    auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                    return native_bridge::PreparedCall::method(
                        [videoPath = std::move(videoPath),
                         modelDirectoryPath = std::move(modelDirectoryPath),
                         outputPath = std::move(outputPath), window, laneCount,
                         signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                          return out.encode(matteVideo(videoPath, modelDirectoryPath, outputPath,
                                                       window, laneCount));
                        });
                  }},
      }};
  return group;
}

}  // namespace halvard::person_matte
