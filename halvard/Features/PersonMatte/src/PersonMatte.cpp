/*
 * Runs the person matte over a whole video and writes the raw mattes to one file, and describes
 * these calls to the script side. A call's arguments are decoded first, then it waits for a
 * process-wide place, and inside the run for lanes from a shared budget. The run opens its inputs
 * and refuses a bad output before the sweep starts. Lanes then write frames by position into a
 * temporary file, which is moved into place as the last step that can fail on the output.
 */
#include <malloc.h>
#include <unistd.h>

#include <halvard/media/MediaError.h>
#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/PersonMatte.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <halvard/person_matte/PersonMatteSweep.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "LaneBudget.h"

namespace halvard::person_matte {

using native_bridge::JSType;
using platform::media::PlatformError;

namespace {

std::mutex systemVersionLock;
// While this is empty no version check applies. A set version passes from major 15 up, so 14 is
// refused.
std::optional<PersonMatte::SystemVersion> systemVersion;  // guarded by systemVersionLock

bool systemRunsMatteVideo() {
  std::lock_guard guard(systemVersionLock);
  return !systemVersion || systemVersion->major >= 15;
}

// How many matte runs go at once in the process; the others wait in line without a thread.
platform::concurrency::BlockingWorkPlaces& mattePlaces() {
  // Never destroyed: places may be given back by threads that outlive main.
  static auto* places = new platform::concurrency::BlockingWorkPlaces(PersonMatte::kConcurrentRuns);
  return *places;
}

// The lanes of those runs together: a run of many lanes waits for the other's to end.
detail::LaneBudget& laneBudget() {
  // Never destroyed either, for the same reason as the places: a run may still give lanes back
  // while statics are being torn down.
  static auto* budget = new detail::LaneBudget(PersonMatte::kLanesAtOnce);
  return *budget;
}

// The files a run reads: the movie (for a recording its playlist and every file it names) and
// the model's programs, each file inside their folders.
std::vector<std::string> inputsOf(const media::VideoFile& video, const std::string& videoPath,
                                  const CompiledModels& programs) {
  std::vector<std::string> inputs{videoPath};
  // A plain movie has no playlist and adds only its own path.
  if (const auto& playlist = video.playlistFile()) {
    for (const auto& part : playlist->parts()) inputs.push_back(part.url.string());
  }
  for (const auto& [name, folder] : programs) {
    inputs.push_back(folder);
    // Listing errors go into `error` instead of being thrown. A folder that can't be read ends its
    // loop early, but the folder itself is already in the list.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      inputs.push_back(it->path().string());
    }
  }
  return inputs;
}

// An output that is one of the run's inputs would be replaced by its mattes: refused before any
// work.
void refuseOutputNamingAnInput(const media::VideoFile& video, const std::string& videoPath,
                               const CompiledModels& programs, const std::string& outputPath) {
  // The returned name is the input that the output would replace, which decides below between an
  // error about the video and one about the model's programs.
  const std::optional<std::string> named =
      platform::media::inputNamedByOutput(outputPath, inputsOf(video, videoPath, programs));
  if (!named) return;
  const auto& playlist = video.playlistFile();
  const bool isVideo =
      *named == videoPath ||
      (playlist && std::any_of(playlist->parts().begin(), playlist->parts().end(),
                               [&](const auto& part) { return part.url.string() == *named; }));
  if (isVideo) throw PersonMatteError::unreadableVideo("the output path names the video itself");
  throw media::MediaError::unwritable("the output " + outputPath + " names the source " + *named);
}

// Writes all of `bytes` at a fixed offset without using the file's shared position, so frames may
// arrive in any order. Errors name the final output path, not the temporary file that the caller
// never sees.
void writeAt(int fd, std::span<const std::uint8_t> bytes, off_t offset,
             const std::string& outputPath) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      throw PlatformError::posix(errno, outputPath);
    }
    // A write may take only part of the range. After 4096 of 10000 bytes, the next one starts 4096
    // further on with 5904 left.
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Passing an empty version removes the override again. It is shared by the whole process, so it
// affects runs on other threads too.
void PersonMatte::setSystemVersionForTesting(std::optional<SystemVersion> version) {
  std::lock_guard guard(systemVersionLock);
  systemVersion = version;
}

// Answers false for every model name; `matteVideo` does not consult it.
bool PersonMatte::isSupported(const std::string&) { return false; }

bool PersonMatte::prewarm(const std::string&) { return false; }

PersonMatteSweepStats PersonMatte::matteVideo(const std::string& videoPath,
                                              const std::string& modelDirectoryPath,
                                              const std::string& outputPath,
                                              const std::optional<PersonMatteWindow>& window,
                                              std::optional<std::int64_t> laneCount) {
  // Thrown before the blocking work begins, so a refused call opens no file and takes no lanes.
  if (!systemRunsMatteVideo()) throw PersonMatteError::unsupportedSystem();
  // A run frees its networks and planes, hundreds of megabytes in blocks of a few megabytes,
  // which glibc then keeps in the heaps of the lanes' threads rather than handing them back:
  // over a burst of runs they would add up as if every run still held them.
  struct TrimmedAfterwards {
    // Runs when `matteVideo` returns or throws. By then the locals of the work below, the sweep
    // among them, are destroyed, so their memory is free to be handed back.
    ~TrimmedAfterwards() { ::malloc_trim(0); }
  } trimmed;
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const auto video = media::VideoFile::open(videoPath);
    const auto frameTimes = video->readFrameTimes();
    const auto n = static_cast<std::int64_t>(frameTimes.size());
    const CompiledModels programs = PersonMatteModels::locate(modelDirectoryPath);
    // Needs the opened video and the located programs, because their files make up the list of
    // inputs.
    refuseOutputNamingAnInput(*video, videoPath, programs, outputPath);
    // Found now rather than after the whole run: the output's folder, and a file there that may
    // not be replaced.
    platform::media::checkExportTarget(outputPath);
    probe.check();
    const MatteWindow rect = window ? window->rect() : MatteWindow{0, 0, 1, 1};
    // Clamped while still 64 bits wide: 0 or -3 becomes 1, and 4294967297 becomes the maximum,
    // where narrowing to int first would have turned it into 1.
    const int lanes = laneCount ? static_cast<int>(std::clamp<std::int64_t>(
                                      *laneCount, 1, PersonMatteSweep::kMaxLaneCount))
                                : kDefaultLaneCount;
    // Declared before the sweep and so destroyed after it: the lanes stay taken until the sweep's
    // own resources are gone. The probe lets a run that is cancelled while waiting give up its
    // turn.
    const detail::LaneBudget::Held held =
        laneBudget().take(lanes, [&] { return probe.isCancelled(); });
    // Takes the lane count from what is held, so the sweep can't use more than the budget granted.
    PersonMatteSweep sweep(video, frameTimes, programs, rect, held.lanes());
    probe.check();

    // The mattes go into a file beside the output that takes its place only when every frame is
    // in it: an abort or a failure leaves an earlier file as it was, and nothing beside it.
    platform::media::ExportFile output = platform::media::ExportFile::createBeside(
        outputPath, ".matting", std::filesystem::path(outputPath).extension().string());
    std::vector<FrameRange> segments;
    // Splits the frames into half-open ranges of 30, the last one shorter: 65 frames give 0 to 30,
    // 30 to 60 and 60 to 65. A video without frames gives no ranges.
    for (std::int64_t lower = 0; lower < n; lower += 30) {
      segments.push_back({lower, std::min<std::int64_t>(lower + 30, n)});
    }
    std::mutex writeLock;
    const auto result = sweep.run(
        segments,
        [&](std::int64_t frameIndex, std::span<const std::uint8_t> matte) {
          // Lets one frame be written at a time when lanes deliver together. The lock covers only
          // the write, not the matting.
          std::lock_guard guard(writeLock);
          // The frame index alone fixes the place. At 576 by 1024 bytes a frame, frame 2 starts at
          // byte 1179648, whether or not frames 0 and 1 are written yet.
          writeAt(output.descriptor(), matte.first(kMatteBytes),
                  static_cast<off_t>(frameIndex) * static_cast<off_t>(kMatteBytes), outputPath);
        },
        [&] { return probe.isCancelled(); });
    // The sweep is handed the same cancellation, so it may come back early. This check must stay
    // ahead of the move, or a partial file could replace the output.
    probe.check();
    // Sets the length to exactly one matte per frame time, which is what a reader of this
    // headerless format divides by.
    if (::ftruncate(output.descriptor(), static_cast<off_t>(n) * static_cast<off_t>(kMatteBytes)) !=
        0) {
      throw PlatformError::posix(errno, outputPath);
    }
    // Comes after every write and the final length, since from here on the file is visible under
    // the output's name.
    platform::media::moveAllIntoPlace({&output});
    PersonMatteSweepStats stats;
    stats.frameCount = result.frameCount;
    stats.seconds = result.seconds;
    // A run too short to measure reports 0 rather than dividing by zero.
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
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid.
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
                    // The closure owns its copy of the name, because `args` is only borrowed while
                    // the call is being prepared.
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
                    // Decoded in the same order as the parameter list above; a new parameter has
                    // to be added at the same position in both.
                    auto videoPath = args.next<std::string>();
                    auto modelDirectoryPath = args.next<std::string>();
                    auto outputPath = args.next<std::string>();
                    auto window = args.nextIfPresent<PersonMatteWindow>();
                    auto laneCount = args.nextIfPresent<std::int64_t>();
                    // Decoding the signal registers it with the call; an abort cancels the task.
                    auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                    // The closure keeps the signal alive for as long as the call does, although
                    // `matteVideo` doesn't receive it and learns of an abort through its probe.
                    // The places passed last limit how many runs start; the lane budget then
                    // limits the work inside them.
                    return native_bridge::PreparedCall::blockingMethod(
                        [videoPath = std::move(videoPath),
                         modelDirectoryPath = std::move(modelDirectoryPath),
                         outputPath = std::move(outputPath), window, laneCount,
                         signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                          return out.encode(matteVideo(videoPath, modelDirectoryPath, outputPath,
                                                       window, laneCount));
                        },
                        mattePlaces());
                  }},
      }};
  return group;
}

}  // namespace halvard::person_matte
