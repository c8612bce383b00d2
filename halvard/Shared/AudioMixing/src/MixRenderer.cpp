/*
 * Mixes the clips of a layout into two float channels, block by block. A seek rebuilds the voices
 * that sound at a frame; each render then starts the voices whose clips begin in its block, sums
 * them with their gains and drops those that have ended. The position and the index of the next
 * clip carry over between blocks and rely on clips sorted by start. Errors in opening or reading a
 * source do not throw: the first is kept for the caller to ask for, and the mix goes on.
 */
#include "halvard/audio_mixing/MixRenderer.h"

#include <algorithm>
#include <cmath>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"

namespace halvard::audio_mixing {

namespace {

// How far before a stretched voice's start its input begins, so that the stretcher has
// something to go on at the first frame that sounds.
constexpr double kPreRollSeconds = 0.1;

}  // namespace

struct MixRenderer::Voice {
  MixClip clip;
  // Declared before the stretcher, whose callback holds a raw pointer to it: members are destroyed
  // in reverse order, so the reader goes last.
  std::unique_ptr<MixSourceReader> reader;
  std::unique_ptr<TimeStretcher> stretcher;
};

MixRenderer::MixRenderer(MixLayout layout, std::shared_ptr<MixSourceCatalog> catalog)
    : MixRenderer(std::move(layout), std::move(catalog), &platform::audio::TimePitchUnit::open) {}

MixRenderer::MixRenderer(MixLayout layout, std::shared_ptr<MixSourceCatalog> catalog,
                         TimeStretcher::UnitFactory openUnit)
    : layout_(std::move(layout)), catalog_(std::move(catalog)), openUnit_(std::move(openUnit)) {}

// Defined here because destroying the voices needs the complete Voice type.
MixRenderer::~MixRenderer() = default;

std::unique_ptr<MixRenderer::Voice> MixRenderer::makeVoice(const MixClip& clip, int64_t offset) {
  auto source = catalog_->source(clip.sourcePath);
  auto voice = std::make_unique<Voice>();
  voice->clip = clip;
  // The offset counts mix frames, so it is scaled by the speed: one second into a clip from source
  // second 3 at speed 2 gives t = 5.
  const double t = clip.sourceStartSeconds + MixFormat::seconds(offset) * clip.speed;
  if (clip.speed == 1) {
    voice->reader = makeReader(*source, t);
    return voice;
  }
  const double p = std::max(t - kPreRollSeconds, 0.0);
  voice->reader = makeReader(*source, p);
  MixSourceReader* reader = voice->reader.get();
  voice->stretcher = std::make_unique<TimeStretcher>(
      clip.speed, TimeStretcher::current(),
      [reader](float* left, float* right, int64_t count) { reader->read(left, right, count); },
      openUnit_);
  // Throws away the output of the pre-roll and the unit's latency, so that the next frame rendered
  // belongs to t. With t = 5 and speed 2, input starts at 4.9 and the 0.1 s of source makes 0.05 s
  // of output to skip.
  voice->stretcher->skip(MixFormat::frames((t - p) / clip.speed) +
                         voice->stretcher->latencyFrames());
  return voice;
}

void MixRenderer::startVoice(const MixClip& clip, int64_t offset) {
  try {
    voices_.push_back(makeVoice(clip, offset));
  } catch (const MixError& error) {
    if (!failure_) failure_ = error.description();
  } catch (const std::exception& error) {
    if (!failure_) failure_ = MixError::unreadable(clip.sourcePath, error.what()).description();
  }
}

// Clips that start exactly at the position are left to render; earlier ones still sounding start
// midway. At position 150, a clip covering 100 to 300 starts with offset 50.
void MixRenderer::seek(int64_t frame) {
  voices_.clear();
  position_ = std::max<int64_t>(frame, 0);
  const auto& clips = layout_.clips();
  nextClipIndex_ = static_cast<size_t>(
      std::find_if(clips.begin(), clips.end(),
                   [&](const MixClip& c) { return c.startFrame >= position_; }) -
      clips.begin());
  for (size_t i = 0; i < nextClipIndex_; ++i) {
    if (clips[i].endFrame() > position_) startVoice(clips[i], position_ - clips[i].startFrame);
  }
}

void MixRenderer::render(float* left, float* right, int64_t count) {
  if (count <= 0) return;
  // Keeps the end of the block from overflowing int64_t.
  count = std::min(count, INT64_MAX - position_);
  const int64_t end = position_ + count;
  std::fill_n(left, count, 0.0f);
  std::fill_n(right, count, 0.0f);

  const auto& clips = layout_.clips();
  while (nextClipIndex_ < clips.size() && clips[nextClipIndex_].startFrame < end) {
    const MixClip& clip = clips[nextClipIndex_++];
    startVoice(clip, std::max<int64_t>(0, position_ - clip.startFrame));
  }
  if (scratchLeft_.size() < static_cast<size_t>(count)) {
    scratchLeft_.assign(static_cast<size_t>(count), 0.0f);
    scratchRight_.assign(static_cast<size_t>(count), 0.0f);
  }

  for (const auto& voice : voices_) {
    const MixClip& clip = voice->clip;
    // The part of the block in which the clip sounds. For a block from 1000 and a clip from 1200,
    // output goes to index 200 onwards, and only those frames are taken from the source, so the
    // voice stays in step with the mix.
    const int64_t a = std::max(position_, clip.startFrame);
    const int64_t b = std::min(clip.endFrame(), end);
    if (a >= b) continue;
    const int64_t m = b - a;
    if (voice->stretcher) {
      voice->stretcher->render(scratchLeft_.data(), scratchRight_.data(), m);
    } else {
      voice->reader->read(scratchLeft_.data(), scratchRight_.data(), m);
    }
    const float rampIn = static_cast<float>(clip.rampInFrames);
    const float fadeOut = static_cast<float>(clip.fadeOutFrames);
    float* outLeft = left + (a - position_);
    float* outRight = right + (a - position_);
    for (int64_t i = 0; i < m; ++i) {
      // k counts frames since the clip's start, and r the frames left including this one, so r is
      // 1 on the last frame.
      const int64_t k = a - clip.startFrame + i;
      const int64_t r = clip.frameCount - k;
      float g = clip.volume;
      if (k < clip.rampInFrames) {
        // The half frame takes the gain at the middle of each frame: a 4-frame ramp from 0 to 1
        // gives 0.125, 0.375, 0.625 and 0.875. The fade-out below mirrors it.
        g = (static_cast<float>(k) + 0.5f) / rampIn * (clip.volume - clip.startVolume) +
            clip.startVolume;
      }
      if (clip.fadeOutFrames >= r) g = g * (static_cast<float>(r) - 0.5f) / fadeOut;
      outLeft[i] += scratchLeft_[i] * g;
      outRight[i] += scratchRight_[i] * g;
    }
  }

  // Must come before ended voices are erased, or a read failure in a clip's last block would be
  // lost.
  if (!failure_) {
    for (const auto& voice : voices_) {
      if (auto failure = voice->reader->failure()) {
        failure_ = "Cannot read the audio of " + voice->clip.sourcePath + ": " + *failure;
        break;
      }
    }
  }
  std::erase_if(voices_, [end](const auto& voice) { return voice->clip.endFrame() <= end; });
  for (int64_t i = 0; i < count; ++i) {
    // NaN is tested first because it would pass through std::clamp unchanged. Limiting waits until
    // all voices are summed, so loud voices that partly cancel are not clipped.
    left[i] = std::isnan(left[i]) ? -1.0f : std::clamp(left[i], -1.0f, 1.0f);
    right[i] = std::isnan(right[i]) ? -1.0f : std::clamp(right[i], -1.0f, 1.0f);
  }
  position_ = end;
}

}  // namespace halvard::audio_mixing
