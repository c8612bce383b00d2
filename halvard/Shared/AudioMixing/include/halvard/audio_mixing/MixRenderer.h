// MixRenderer: plays a mix layout forwards, block by block, into two channel buffers at 48 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvard/audio_mixing/MixLayout.h"
#include "halvard/audio_mixing/MixSourceCatalog.h"
#include "halvard/audio_mixing/MixSourceReader.h"
#include "halvard/audio_mixing/TimeStretcher.h"

namespace halvard::audio_mixing {

// Each sounding clip has a voice: a reader of its source from the right time, a stretcher when
// its speed is not 1, and its gain ramps. A source that cannot be read leaves its clip silent
// and sets failure() once; the renderer never throws. No lock: one thread at a time.
//
//   MixRenderer renderer(layout, catalog);
//   renderer.seek(0);
//   renderer.render(left.data(), right.data(), 4096);
//   if (renderer.failure()) ...
class MixRenderer {
 public:
  MixRenderer(MixLayout layout, std::shared_ptr<MixSourceCatalog> catalog);
  // With the time-pitch units of `openUnit` in place of the platform's.
  MixRenderer(MixLayout layout, std::shared_ptr<MixSourceCatalog> catalog,
              TimeStretcher::UnitFactory openUnit);
  ~MixRenderer();
  MixRenderer(const MixRenderer&) = delete;
  MixRenderer& operator=(const MixRenderer&) = delete;

  // Moves to mix frame `frame` (negative: 0) and rebuilds the voices of the clips sounding
  // there. Does not clear failure().
  void seek(int64_t frame);
  // Overwrites the first `count` frames of both buffers with the mix from position() and moves
  // on by `count`. Every sample is clamped to -1...1 (not a number becomes -1). A count of 0 or
  // less renders nothing; one that would carry the position past 2^63 - 1 is cut short there.
  void render(float* left, float* right, int64_t count);

  const MixLayout& layout() const { return layout_; }
  int64_t position() const { return position_; }
  // The first failure met: a voice that could not start, or a source that stopped decoding.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct Voice;
  std::unique_ptr<Voice> makeVoice(const MixClip& clip, int64_t offset);
  void startVoice(const MixClip& clip, int64_t offset);

  const MixLayout layout_;
  const std::shared_ptr<MixSourceCatalog> catalog_;
  const TimeStretcher::UnitFactory openUnit_;
  int64_t position_ = 0;
  std::optional<std::string> failure_;
  std::vector<std::unique_ptr<Voice>> voices_;
  size_t nextClipIndex_ = 0;
  std::vector<float> scratchLeft_;
  std::vector<float> scratchRight_;
};

}  // namespace halvard::audio_mixing
