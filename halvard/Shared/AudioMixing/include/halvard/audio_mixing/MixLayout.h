// MixLayout: a mix's segments placed as clips in 48 kHz frames, with the gain ramps that hide
// their cuts; MixClip: one stretch of one source at one place of the mix.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "halvard/audio_mixing/AudioMixSegment.h"

namespace halvard::audio_mixing {

class MixSourceCatalog;

struct MixClip {
  std::string sourcePath;
  AudioMixTrack track = AudioMixTrack::microphone;
  double sourceStartSeconds = 0;  // the source time of the clip's first frame
  double speed = 1;               // source frames per mix frame
  int64_t startFrame = 0;         // never negative
  int64_t frameCount = 0;         // always positive
  float volume = 1;
  float startVolume = 1;  // the gain at the first frame, from which the ramp-in goes to volume
  int64_t rampInFrames = 0;
  int64_t fadeOutFrames = 0;

  int64_t endFrame() const { return startFrame + frameCount; }
  bool operator==(const MixClip&) const = default;
};

// An immutable value; the export and the live player build theirs with the same constructor.
class MixLayout {
 public:
  // Cut ramps (from and to silence) and the volume ramp between joined clips, in frames.
  static constexpr int64_t kCutRampFrames = 240;
  static constexpr int64_t kJoinRampFrames = 96;
  // Bounds that keep a layout finite: passes of one repeated segment, and times in ms.
  static constexpr int64_t kMaxRepeatPasses = 100000;
  static constexpr double kMaxTimeMs = 1e15;

  // The empty layout.
  MixLayout() = default;
  static MixLayout empty() { return MixLayout(); }
  // Opens every distinct path through `catalog` (its MixError::unreadable is thrown unchanged),
  // then lays the segments out as below.
  MixLayout(const std::vector<AudioMixSegment>& segments, MixSourceCatalog& catalog);
  // Lays the segments out against the given source lengths. Throws MixError::invalidSegment
  // ("speed must be greater than 0", "volume must be 0...1", "times must lie within ±10^15 ms",
  // "repeatUntilMs repeats the cut more than 100000 times") or MixError::unreadable with the
  // reason "not open" for a path without a length, for the first offending segment in order.
  MixLayout(const std::vector<AudioMixSegment>& segments,
            const std::map<std::string, double>& durationsSeconds);

  // Ordered by startFrame; ties in track order, then segment order.
  const std::vector<MixClip>& clips() const { return clips_; }
  // The largest endFrame, 0 without clips.
  int64_t frameCount() const { return frameCount_; }

  bool operator==(const MixLayout&) const = default;

 private:
  std::vector<MixClip> clips_;
  int64_t frameCount_ = 0;
};

}  // namespace halvard::audio_mixing
