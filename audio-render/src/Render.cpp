#include "audio_render/Render.h"

#include <cmath>
#include <optional>

#include <audio_chain/AudioChainError.h>
#include <graph/CancellationError.h>
#include <graph/Run.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/media/ExportFile.h>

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
// How many frames a part file may hold past its take's length and still be the take's: a block,
// more than any processor adds at the end.
constexpr int64_t kPartFileSlackFrames = 4096;

// An output frame's time in seconds, to the millisecond.
double secondsAt(int64_t frame) { return std::round(static_cast<double>(frame) / 48.0) / 1000.0; }

// The take's duration in 48 kHz frames.
double lengthAtOutputRate(const std::string& input) {
  AudioFile take(input, 0);
  return kOutputRate *
         (static_cast<double>(take.length()) / static_cast<double>(take.rate().value()));
}

struct PartFileNotFinite {};

}  // namespace

RenderState Render::run() const {
  // The check every call that writes a file from files makes, before any work.
  if (platform::media::inputNamedByOutput(output, {input})) {
    throw AudioRenderError::outputIsTheInput(output);
  }
  if (!ReadonlyFS::isInFolder(output, kRenderCacheFolder)) {
    throw AudioRenderError::outputNotInCache(output);
  }
  if (RenderState::onDisk(input, output) == RenderState::done()) return RenderState::done();
  if (ReadonlyFS::fileSize(output)) throw AudioRenderError::outputExists(output);
  PartFile part(output);
  if (!renderInto(part) || !encode(part)) return RenderState::onDisk(input, output);
  std::move(part).remove();
  return RenderState::onDisk(input, output);
}

bool Render::encode(PartFile& part) const {
  int64_t delivered = 0;
  bool notFinite = false;
  bool stopped = false;
  {
    // Nothing stands at the output until the file is whole: a failed, stopped or killed encode
    // leaves the part file alone, and the next render encodes again.
    AacFile aac(output, AacFile::kBitRate);
    try {
      part.readBlocks([&](const PCMBuffer& block) {
        if (isStopped() || platform::concurrency::isCurrentTaskCancelled()) {
          throw graph::CancellationError();
        }
        if (auto at = block.firstNotFinite()) {
          delivered += *at;
          throw PartFileNotFinite();
        }
        aac.write(block);
        delivered += block.frames();
      });
    } catch (const PartFileNotFinite&) {
      notFinite = true;
    } catch (const graph::CancellationError&) {
      stopped = true;
    }
    if (stopped) return false;
    if (!notFinite) {
      if (delivered != part.frames()) throw AudioRenderError::outputCutShort(output);
      aac.close();
    }
  }
  if (notFinite) {
    // Never made by this render (its chain's samples are checked before they are written), so
    // no render could encode it: the next one starts over.
    part.restart();
    throw AudioRenderError::notFiniteInPartFile(part.path(), secondsAt(delivered));
  }
  return true;
}

bool Render::renderInto(PartFile& part) const {
  bool speechModel = false;
  for (const AudioProcessor& p : processors) speechModel = speechModel || p.isSpeechModel();
  std::optional<double> total;
  if (part.frames() > 0) {
    // A part file longer than the take is another take's (one of the same name since
    // replaced) or was written to: rendering starts over.
    total = lengthAtOutputRate(input);
    if (static_cast<double>(part.frames()) >
        std::ceil(*total) + static_cast<double>(kPartFileSlackFrames)) {
      part.restart();
    }
  }
  const double resume =
      speechModel ? 0
                  : std::max(0.0, std::floor(static_cast<double>(part.frames()) / kOutputRate -
                                             kResumeOverlapSeconds));
  try {
    AudioGraph graph = chain(processors, input, resume, models, isStopped);
    AudioFile take(input, resume);
    int64_t position = static_cast<int64_t>(std::round(resume * kOutputRate));
    if (!total) {
      total = kOutputRate *
              (static_cast<double>(take.length()) / static_cast<double>(take.rate().value()));
    }
    int64_t lastPercent =
        *total > 0
            ? std::min<int64_t>(
                  100, static_cast<int64_t>(static_cast<double>(part.frames()) / *total * 100))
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
      // The encoder takes no infinity or NaN: refused here, with the time, not at the encode.
      if (auto at = buffer.firstNotFinite()) {
        throw AudioRenderError::notFiniteFromChain(input, secondsAt(p + skip + *at));
      }
      part.write(buffer);
      if (*total > 0) {
        int64_t percent = static_cast<int64_t>(static_cast<double>(part.frames()) / *total * 100);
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
  } catch (const audio_chain::AudioChainError& e) {
    throw e.in("rendering " + input);
  }
  if (part.frames() < 1) throw AudioRenderError::noAudio(input);
  return true;
}

}  // namespace audio_render
