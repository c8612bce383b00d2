#include "audio_render/Render.h"

#include <cmath>

#include <graph/CancellationError.h>
#include <graph/Run.h>
#include <platform/concurrency/CurrentTask.h>

#include "audio_render/AacFile.h"
#include "audio_render/AudioFile.h"
#include "audio_render/AudioRenderError.h"
#include "audio_render/PartFile.h"
#include "audio_render/RenderFiles.h"

namespace audio_render {

using audio_chain::PCMBuffer;

namespace {

constexpr double kOutputRate = 48000;
// A resumed render renders again this many seconds before the end of its part file.
constexpr double kResumeOverlapSeconds = 30;

}  // namespace

RenderState Render::run() const {
  if (ReadonlyFS::isSameFile(input, output)) throw AudioRenderError::outputIsTheInput(output);
  if (!ReadonlyFS::isInFolder(output, kRenderCacheFolder)) {
    throw AudioRenderError::outputNotInCache(output);
  }
  if (RenderState::onDisk(input, output) == RenderState::done()) return RenderState::done();
  if (ReadonlyFS::fileSize(output)) throw AudioRenderError::outputExists(output);
  PartFile part(output);
  if (!renderInto(part)) return RenderState::onDisk(input, output);
  {
    AacFile aac(output, AacFile::kBitRate);
    const int64_t delivered = part.readBlocks([&](const PCMBuffer& block) { aac.write(block); });
    if (delivered != part.frames()) throw AudioRenderError::outputCutShort(output);
    aac.close();
  }
  std::move(part).remove();
  return RenderState::onDisk(input, output);
}

bool Render::renderInto(PartFile& part) const {
  bool speechModel = false;
  for (const AudioProcessor& p : processors) speechModel = speechModel || p.isSpeechModel();
  const double resume =
      speechModel ? 0
                  : std::max(0.0, std::floor(static_cast<double>(part.frames()) / kOutputRate -
                                             kResumeOverlapSeconds));
  try {
    AudioGraph graph = chain(processors, input, resume, models, isStopped);
    AudioFile take(input, resume);
    int64_t position = static_cast<int64_t>(std::round(resume * kOutputRate));
    const double total = kOutputRate * (static_cast<double>(take.length()) /
                                        static_cast<double>(take.rate().value()));
    int64_t lastPercent =
        total > 0 ? std::min<int64_t>(
                        100, static_cast<int64_t>(static_cast<double>(part.frames()) / total * 100))
                  : 0;
    graph::run(graph, take, [&](PCMBuffer buffer) {
      if (isStopped() || platform::concurrency::isCurrentTaskCancelled()) {
        throw graph::CancellationError();
      }
      const int64_t written = part.frames();
      const int64_t p = position;
      position += buffer.frames();
      const int64_t skip = std::min(buffer.frames(), std::max<int64_t>(0, written - p));
      if (skip > 0) {
        buffer.left.erase(buffer.left.begin(), buffer.left.begin() + skip);
        buffer.right.erase(buffer.right.begin(), buffer.right.begin() + skip);
      }
      part.write(buffer);
      if (total > 0) {
        int64_t percent = static_cast<int64_t>(static_cast<double>(part.frames()) / total * 100);
        const bool report = percent > 100 ? lastPercent < 100 : percent > lastPercent;
        percent = std::min<int64_t>(percent, 100);
        if (report) {
          lastPercent = percent;
          onProgress(static_cast<double>(percent) / 100);
        }
      }
    });
  } catch (const graph::CancellationError&) {
    return false;
  }
  if (part.frames() < 1) throw AudioRenderError::noAudio(input);
  return true;
}

}  // namespace audio_render
