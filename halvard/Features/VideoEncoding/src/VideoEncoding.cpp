#include "halvard/video_encoding/VideoEncoding.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <platform/concurrency/CurrentTask.h>
#include <platform/media/ExportFile.h>

#include <halvard/media/ExportPlaces.h>
#include <halvard/surfaces/SurfaceHandleKeeper.h>
#include <native_bridge/NativeBridgeLog.h>
#include <native_bridge/ProgressReporter.h>

#include "halvard/video_encoding/ExportFrameWriter.h"
#include "halvard/video_encoding/HardwareVideoWriter.h"
#include "halvard/video_encoding/LinkedH264Writer.h"
#include "halvard/video_encoding/VideoJobChecks.h"

namespace halvard::video_encoding {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kKeeperLimit = 64;
constexpr double kProgressStep = 0.005;

// What one call owns; the destructor is the clean-up of every exit after the checks.
class Export {
 public:
  explicit Export(const VideoEncodingJob& job) : job_(job) {}
  ~Export() {
    for (auto& [position, request] : pending_) request->cancel();
    for (auto& writer : writers_) writer->cancel();
    // Writers go before their files; a file not moved into place goes with it.
    writers_.clear();
  }

  std::vector<VideoEncodingOutputResult> run(
      const NextFrame& nextFrame,
      const std::optional<native_bridge::JSCallback<double>>& onProgress) {
    // Every output is looked at before any file is made or frame asked for: one that could not
    // take its movie fails the call now, with the error its move would have given, and touches
    // nothing.
    for (const VideoEncodeOutput& output : job_.outputs) {
      platform::media::checkExportTarget(output.outputPath);
    }
    for (const VideoEncodeOutput& output : job_.outputs) {
      // The name earlier builds shared between exports; ours are unique.
      platform::media::removeFile(
          platform::media::fixedTemporaryPathBeside(output.outputPath, ".encoding", ".mp4"));
      files_.push_back(
          platform::media::ExportFile::createBeside(output.outputPath, ".encoding", ".mp4"));
    }
    for (std::size_t i = 0; i < job_.outputs.size(); ++i) {
      const VideoEncodeOutput& output = job_.outputs[i];
      if (output.encoder == VideoEncoderKind::kVideoEncoder) {
        writers_.push_back(std::make_shared<LinkedH264Writer>(
            output, files_[i], job_.widthPx, job_.heightPx, job_.framesPerSecond, job_.frameCount,
            job_.motion, job_.hybridSplit.value_or(VideoHybridSplit::kPlanned)));
      } else {
        writers_.push_back(std::make_shared<HardwareVideoWriter>(
            output, files_[i], job_.widthPx, job_.heightPx, job_.framesPerSecond));
      }
    }
    const std::int64_t ahead = effectiveFramesAhead(job_);
    for (std::int64_t p = 0; p < std::min(ahead, job_.frameCount); ++p) {
      pending_[p] = FrameRequest::start(nextFrame, p);
    }
    surfaces::SurfaceHandleKeeper keeper(kKeeperLimit);
    native_bridge::ProgressReporter progress(onProgress, kProgressStep);
    double waitingSeconds = 0;
    for (std::int64_t p = 0; p < job_.frameCount; ++p) {
      platform::concurrency::checkCancellation();
      const auto waitStart = Clock::now();
      std::shared_ptr<FrameRequest> request = std::move(pending_.at(p));
      pending_.erase(p);
      const auto waitEnd = appendFrame(*request, p, keeper, [&] {
        if (ahead < job_.frameCount - p) {
          pending_[p + ahead] = FrameRequest::start(nextFrame, p + ahead);
        }
      });
      progress.report(static_cast<double>(p + 1) / static_cast<double>(job_.frameCount));
      waitingSeconds += std::chrono::duration<double>(waitEnd - waitStart).count();
    }
    for (auto& writer : writers_) writer->finish();
    double encodingSeconds = 0;
    for (auto& writer : writers_) encodingSeconds += writer->encodeSeconds();
    char seconds[96];
    std::snprintf(seconds, sizeof seconds, "%.2f s waiting for frames, %.2f s encoding",
                  waitingSeconds, encodingSeconds);
    native_bridge::NativeBridgeLog::info("Video encode " + std::to_string(job_.frameCount) +
                                         " frames " + std::to_string(job_.widthPx) + "\u00d7" +
                                         std::to_string(job_.heightPx) + ": " + seconds);
    // A call cancelled meanwhile (an abort, or the end of input closing the connection) cannot
    // answer: its movies must not replace the outputs either.
    platform::concurrency::checkCancellation();
    // All together, once every movie is whole: an output that cannot take its movie leaves the
    // others as they were.
    std::vector<platform::media::ExportFile*> files;
    for (auto& file : files_) files.push_back(&file);
    platform::media::moveAllIntoPlace(files);
    std::vector<VideoEncodingOutputResult> results;
    for (const VideoEncodeOutput& output : job_.outputs) {
      results.push_back({output.outputPath, platform::media::fileSizeOrZero(output.outputPath)});
    }
    return results;
  }

 private:
  // Waits for the frame and hands it to every writer in order; the loop keeps no reference to
  // it afterwards (the keeper may). Once every writer has copied it out of its surface, and
  // before they wait for room in their encoders, `surfaceDone` runs: the next request goes out
  // then, so that the application renders it while the encoders are busy. Returns when the
  // wait for the frame ended.
  template <class SurfaceDone>
  Clock::time_point appendFrame(FrameRequest& request, std::int64_t position,
                                surfaces::SurfaceHandleKeeper& keeper, SurfaceDone surfaceDone) {
    surfaces::SurfaceHandle frame = request.take();
    const auto waitEnd = Clock::now();
    keeper.keep(frame);
    for (auto& writer : writers_) writer->stage(frame, position);
    surfaceDone();
    for (auto& writer : writers_) writer->queueStaged();
    return waitEnd;
  }

  const VideoEncodingJob& job_;
  // Declared before the writers, so that they go after them.
  std::vector<platform::media::ExportFile> files_;
  std::vector<std::shared_ptr<ExportFrameWriter>> writers_;
  std::map<std::int64_t, std::shared_ptr<FrameRequest>> pending_;
};

}  // namespace

std::vector<VideoEncodingOutputResult> VideoEncoding::encode(
    const VideoEncodingJob& job, const NextFrame& nextFrame,
    const std::optional<native_bridge::JSCallback<double>>& onProgress) {
  checkVideoEncodingJob(job);
  Export work(job);
  return work.run(nextFrame, onProgress);
}

const native_bridge::GroupDescriptor& VideoEncoding::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "videoEncoding",
      "THE export's MP4 video. Frames rendered in the app arrive as global surfaces\n"
      "(`SurfaceHandle`s main hands out), already planar 4:2:0 BT.709 full range: the export\n"
      "worker converted them on the GPU. They leave as video-only MP4s; the export puts the\n"
      "sound beside them afterwards.\n\n"
      "H.264 uses the linked `video-encoder` library unless an output asks for the\n"
      "hardware encoder; the library itself shares the frames with the hardware\n"
      "encoder at matched quality (its `hybrid`). HEVC is always the hardware encoder:\n"
      "there is no HEVC library. Each call runs in a process of its own.",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
          .name = "encode",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "Encodes `job.frameCount` frames into each output, asking `nextFrame(position)` "
              "for\neach, up to `job.framesAhead` of them before the first arrives. Frame N is "
              "copied out\nof its surface before frame N + `framesAhead` is asked for, so the "
              "caller may reuse\nframe N's surface from then on. Each file is written beside "
              "its\noutput and moved there once every output has finished.",
          .parameters = {{"job", VideoEncodingJob::jsType(), false},
                         {"nextFrame", jsTypeOf<NextFrame>(), false},
                         {"onProgress",
                          JSType::optional(jsTypeOf<native_bridge::JSCallback<double>>()), true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = JSType::array(VideoEncodingOutputResult::jsType()),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            auto job = args.next<VideoEncodingJob>();
            auto nextFrame = args.next<NextFrame>();
            auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
            // Decoding the signal registers it with the call; an abort cancels the task, or
            // takes the call out of line while it waits for its place.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // One encode of the process at a time, in its own place: its encoders take every
            // core, and it waits for the application's frames there, never in a place that the
            // calls rendering those frames would wait for.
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

}  // namespace halvard::video_encoding
