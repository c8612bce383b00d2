#include "halvard/pro_res_encoding/ProResEncoding.h"

#include <memory>
#include <string>

#include <platform/concurrency/CurrentTask.h>
#include <platform/media/ExportFile.h>

#include <halvard/media/ExportPlaces.h>
#include <halvard/surfaces/SurfaceHandleKeeper.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/ProgressReporter.h>

#include "halvard/pro_res_encoding/ProResWriter.h"

namespace halvard::pro_res_encoding {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;

constexpr std::int64_t kKeeperLimit = 64;
constexpr double kProgressStep = 0.005;

// The export file and the writer of one call; the destructor is the clean-up of every exit.
class Export {
 public:
  ~Export() {
    if (request_) request_->cancel();
    if (writer_) writer_->cancel();
    // The writer goes before its file; a file not moved into place goes with it.
    writer_.reset();
  }

  ProResEncodingResult run(const ProResEncodingJob& job, const video_encoding::NextFrame& nextFrame,
                           const std::optional<native_bridge::JSCallback<double>>& onProgress) {
    // Before any file is made or frame asked for: an output that could not take the movie fails
    // the call now, with the error its move would have given, and touches nothing.
    platform::media::checkExportTarget(job.outputPath);
    // The name earlier builds shared between exports; ours are unique.
    platform::media::removeFile(
        platform::media::fixedTemporaryPathBeside(job.outputPath, ".encoding", ".mov"));
    file_.emplace(platform::media::ExportFile::createBeside(job.outputPath, ".encoding", ".mov"));
    writer_ = std::make_unique<ProResWriter>(job, *file_);
    surfaces::SurfaceHandleKeeper keeper(kKeeperLimit);
    native_bridge::ProgressReporter progress(onProgress, kProgressStep);
    for (std::int64_t p = 0; p < job.frameCount; ++p) {
      platform::concurrency::checkCancellation();
      request_ = video_encoding::FrameRequest::start(nextFrame, p);
      appendFrame(p, keeper);
      progress.report(static_cast<double>(p + 1) / static_cast<double>(job.frameCount));
    }
    writer_->finish(job.frameCount);
    // A call cancelled meanwhile (an abort, or the end of input closing the connection) cannot
    // answer: its movie must not replace the output either.
    platform::concurrency::checkCancellation();
    platform::media::moveAllIntoPlace({&*file_});
    return {platform::media::fileSizeOrZero(job.outputPath)};
  }

 private:
  void appendFrame(std::int64_t position, surfaces::SurfaceHandleKeeper& keeper) {
    surfaces::SurfaceHandle frame = request_->take();
    request_.reset();
    keeper.keep(frame);
    writer_->append(frame, position);
  }

  std::optional<platform::media::ExportFile> file_;
  std::unique_ptr<ProResWriter> writer_;
  std::shared_ptr<video_encoding::FrameRequest> request_;
};

}  // namespace

ProResEncodingResult ProResEncoding::encode(
    const ProResEncodingJob& job, const video_encoding::NextFrame& nextFrame,
    const std::optional<native_bridge::JSCallback<double>>& onProgress) {
  checkProResEncodingJob(job);
  Export work;
  return work.run(job, nextFrame, onProgress);
}

const native_bridge::GroupDescriptor& ProResEncoding::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "proResEncoding",
      "THE ProRes export's video: frames rendered in the app arrive as GPU surfaces "
      "(`SurfaceHandle`s\nmain's frame capture hands out, `app/electron/frameCapture/`), one at "
      "a time, and leave as a\nProRes `.mov` (video only; the export puts the sound beside it "
      "with\n`AudioComposition.muxVideoWithAudio`). AVAssetWriter picks the hardware ProRes "
      "engine where the\nMac has one. Each call in a process of its own (a long job).",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
          .name = "encode",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "Encodes `job.frameCount` frames into `job.outputPath`, asking "
              "`nextFrame(position)` for each in\norder. A frame is copied into the encoder's "
              "own buffer before the next is asked for, so the\ncaller may reuse its surface "
              "from then on. Written beside the output and moved there once\ncomplete.",
          .parameters = {{"job", ProResEncodingJob::jsType(), false},
                         {"nextFrame", jsTypeOf<video_encoding::NextFrame>(), false},
                         {"onProgress",
                          JSType::optional(jsTypeOf<native_bridge::JSCallback<double>>()), true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = ProResEncodingResult::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            auto job = args.next<ProResEncodingJob>();
            auto nextFrame = args.next<video_encoding::NextFrame>();
            auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
            // Decoding the signal registers it with the call; an abort cancels the task, or
            // takes the call out of line while it waits for its place.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // In the place of the process's one encode (a 4K movie holds about half a
            // gigabyte), where it also waits for the application's frames.
            return native_bridge::PreparedCall::blockingMethod(
                [job = std::move(job), nextFrame = std::move(nextFrame),
                 onProgress = std::move(onProgress),
                 signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  return out.encode(encode(job, nextFrame, onProgress));
                },
                media::ExportPlaces::encodes());
          }}}};
  return group;
}

}  // namespace halvard::pro_res_encoding
