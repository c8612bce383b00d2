/*
 * Turns a list of segments into clips placed on the frame axis of the mix. Segments are checked
 * and cut into one Placed per pass, gathered by track; each track is sorted, has its overlaps
 * trimmed and becomes clips with ramps and fades, and the clips of all tracks are then merged by
 * start frame. The steps depend on that order, because trimming and joining look only at
 * neighbouring cuts.
 */
#include "halvard/audio_mixing/MixLayout.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"
#include "halvard/audio_mixing/MixSourceCatalog.h"

namespace halvard::audio_mixing {

namespace {

constexpr double kSlowestSpeed = 1.0 / 32;
constexpr double kFastestSpeed = 32;
constexpr double kLargestTrim = 0.3;
constexpr int64_t kJoinGapFrames = 48;
constexpr double kJoinSourceSeconds = 0.001;
constexpr double kSourceEdgeSeconds = 0.001;
constexpr double kMixRate = MixFormat::sampleRate;

// One cut of one segment before it becomes a clip.
struct Placed {
  // Borrowed from the caller's segment list, so a Placed must not outlive the constructor that
  // made it.
  const AudioMixSegment* segment = nullptr;
  size_t order = 0;
  // Length of the whole source, not of this cut; appendClips compares it with the cut's end to see
  // whether sound is left over.
  double sourceDurationSeconds = 0;
  double sourceStartSeconds = 0;
  int64_t startFrame = 0;
  int64_t frameCount = 0;

  int64_t endFrame() const { return startFrame + frameCount; }
};

MixError timesOutOfRange() { return MixError::invalidSegment("times must lie within ±10^15 ms"); }

// Frames of a time in mix seconds. The times of a segment are checked to lie within ±10^15 ms,
// so this only fails for a source of absurd length.
int64_t toFrames(double seconds) {
  const double frames = std::round(seconds * kMixRate);
  // Written as a negation so that NaN fails too. The bound lies well below the int64_t maximum of
  // about 9.2e18, which keeps the cast defined.
  if (!(std::fabs(frames) < 4e18)) throw timesOutOfRange();
  return static_cast<int64_t>(frames);
}

bool isTime(double ms) { return std::isfinite(ms) && std::fabs(ms) <= MixLayout::kMaxTimeMs; }

// Appends the cut of [t, t + length) seconds of mix time, the part before frame 0 skipped.
void addCut(const AudioMixSegment& s, size_t order, double duration, double from, double t,
            double length, std::vector<Placed>& out) {
  // Both ends are rounded, never the length, so passes that touch in time also touch in frames.
  // With a pass of 1.5 frames from 0, the first covers frames 0 to 2 and the second 2 to 3, with
  // no gap or drift.
  const int64_t start = toFrames(t);
  const int64_t stop = toFrames(t + length);
  int64_t begin = start;
  if (start < 0) {
    if (stop <= 0) return;
    begin = 0;
  } else if (start >= stop) {
    return;
  }
  Placed p;
  p.segment = &s;
  p.order = order;
  p.sourceDurationSeconds = duration;
  // Frames skipped before 0 move the source on at the segment's speed: a cut placed at -0.5 s with
  // speed 2 starts 1 s further into its source.
  p.sourceStartSeconds = from + s.speed * static_cast<double>(begin - start) / kMixRate;
  p.startFrame = begin;
  p.frameCount = stop - begin;
  out.push_back(p);
}

void cuts(const AudioMixSegment& s, size_t order, double duration, std::vector<Placed>& out) {
  const double from = std::max(s.fromMs / 1000, 0.0);
  // An end beyond the source is cut back to its duration. A toMs at or before the start leaves an
  // empty range, which yields no cut and no error.
  const double end = s.toMs && *s.toMs / 1000 < duration ? *s.toMs / 1000 : duration;
  if (!(from < end)) return;
  const double insert = s.insertAtMs / 1000;
  // Length of one pass in mix seconds: 4 s of source at speed 2 take 2 s.
  const double pass = (end - from) / s.speed;
  if (!s.repeatUntilMs) {
    addCut(s, order, duration, from, insert, pass, out);
    return;
  }
  const double until = *s.repeatUntilMs / 1000;
  int64_t passes = 0;
  // The last pass is shortened to stop at the limit: with insert 1 s, pass 2 s and until 6 s,
  // passes start at 1, 3 and 5 s and the last is 1 s long. A limit at or before the insert time
  // gives no pass at all.
  for (double t = insert; t < until; t += pass) {
    // The count also ends the loop when a pass is too short to change t in the addition.
    if (++passes > MixLayout::kMaxRepeatPasses) {
      throw MixError::invalidSegment("repeatUntilMs repeats the cut more than 100000 times");
    }
    addCut(s, order, duration, from, t, std::min(until - t, pass), out);
  }
}

// Where a cut begins before the last kept one ends, the later cut loses its head, but at most 30%
// of its own length; what overlap remains sounds together. If the kept cut ends at 1000 and a
// 200-frame cut starts at 900, the overlap is 100 but the trim is 60, so it starts at 960 with 140
// frames. Its source start moves on by the same 60 frames times the speed, which keeps the
// remaining sound at its place in the mix.
std::vector<Placed> trimmingOverlaps(const std::vector<Placed>& sorted) {
  std::vector<Placed> kept;
  for (Placed cut : sorted) {
    if (!kept.empty() && cut.startFrame < kept.back().endFrame()) {
      const int64_t overlap = kept.back().endFrame() - cut.startFrame;
      const int64_t trim = std::min(
          overlap, static_cast<int64_t>(kLargestTrim * static_cast<double>(cut.frameCount)));
      cut.startFrame += trim;
      cut.frameCount -= trim;
      cut.sourceStartSeconds += static_cast<double>(trim) / kMixRate * cut.segment->speed;
    }
    if (cut.frameCount > 0) kept.push_back(cut);
  }
  return kept;
}

// Tells whether next carries on where previous stopped, in the mix and in the source. A cut from
// source second 2 at speed 2 lasting 1 s ends at second 4, so a next cut from 4.0005 joins and one
// from 4.002 does not. Volume is not compared, as appendClips ramps between the two.
bool continues(const Placed& previous, const Placed& next) {
  if (previous.segment->path != next.segment->path) return false;
  if (previous.segment->speed != next.segment->speed) return false;
  const int64_t gap = next.startFrame - previous.endFrame();
  if (gap > kJoinGapFrames || gap < -kJoinGapFrames) return false;
  const double sourceEnd =
      previous.sourceStartSeconds +
      previous.segment->speed * static_cast<double>(previous.frameCount) / kMixRate;
  return std::fabs(next.sourceStartSeconds - sourceEnd) <= kJoinSourceSeconds;
}

void appendClips(const std::vector<Placed>& cuts, bool joinsContinuations,
                 std::vector<MixClip>& out) {
  for (size_t i = 0; i < cuts.size(); ++i) {
    const Placed& c = cuts[i];
    const AudioMixSegment& s = *c.segment;
    const bool fromPrevious = joinsContinuations && i > 0 && continues(cuts[i - 1], c);
    const bool intoNext = joinsContinuations && i + 1 < cuts.size() && continues(c, cuts[i + 1]);
    MixClip clip;
    clip.sourcePath = s.path;
    clip.track = s.track;
    clip.speed = s.speed;
    clip.sourceStartSeconds = c.sourceStartSeconds;
    clip.startFrame = c.startFrame;
    clip.frameCount = c.frameCount;
    clip.volume = static_cast<float>(s.volume);
    // A joined clip starts from its neighbour's volume, so the sound does not dip to silence at
    // the seam.
    if (fromPrevious) {
      clip.startVolume = static_cast<float>(cuts[i - 1].segment->volume);
      clip.rampInFrames = clip.startVolume == clip.volume ? 0 : MixLayout::kJoinRampFrames;
    } else if (c.sourceStartSeconds > kSourceEdgeSeconds) {
      // Starting in the middle of a source can jump from silence to a loud sample and click, hence
      // the ramp from 0. A cut from the source's own beginning keeps its attack.
      clip.startVolume = 0;
      clip.rampInFrames = MixLayout::kCutRampFrames;
    } else {
      clip.startVolume = clip.volume;
      clip.rampInFrames = 0;
    }
    const double sourceEnd =
        c.sourceStartSeconds + static_cast<double>(c.frameCount) / kMixRate * s.speed;
    // Fades only when the source has more sound after the cut and no clip continues it; a source
    // played to its end is left as it is.
    clip.fadeOutFrames = !intoNext && c.sourceDurationSeconds - kSourceEdgeSeconds > sourceEnd
                             ? MixLayout::kCutRampFrames
                             : 0;
    // Half the clip each at most, so ramp and fade never overlap: a 101-frame clip gets up to 50
    // frames of either.
    clip.rampInFrames = std::min(clip.rampInFrames, c.frameCount / 2);
    clip.fadeOutFrames = std::min(clip.fadeOutFrames, c.frameCount / 2);
    out.push_back(std::move(clip));
  }
}

}  // namespace

// Opens each distinct path once, including those of segments that turn out silent, so an
// unreadable file throws here whatever its volume.
MixLayout::MixLayout(const std::vector<AudioMixSegment>& segments, MixSourceCatalog& catalog)
    : MixLayout([&] {
        std::set<std::string> paths;
        for (const auto& s : segments) paths.insert(s.path);
        std::map<std::string, double> durations;
        for (const auto& path : paths) durations[path] = catalog.source(path)->durationSeconds;
        return MixLayout(segments, durations);
      }()) {}

MixLayout::MixLayout(const std::vector<AudioMixSegment>& segments,
                     const std::map<std::string, double>& durationsSeconds) {
  std::map<AudioMixTrack, std::vector<Placed>> tracks;
  for (size_t order = 0; order < segments.size(); ++order) {
    const AudioMixSegment& s = segments[order];
    if (!(std::isfinite(s.speed) && s.speed > 0)) {
      throw MixError::invalidSegment("speed must be greater than 0");
    }
    // The negated form refuses NaN as well, which would pass a plain test for being too small or
    // too large.
    if (!(s.volume >= 0 && s.volume <= 1)) throw MixError::invalidSegment("volume must be 0...1");
    if (!isTime(s.fromMs) || !isTime(s.insertAtMs) || (s.toMs && !isTime(*s.toMs)) ||
        (s.repeatUntilMs && !isTime(*s.repeatUntilMs))) {
      throw timesOutOfRange();
    }
    auto duration = durationsSeconds.find(s.path);
    if (duration == durationsSeconds.end()) throw MixError::unreadable(s.path, "not open");
    // Silent segments and speeds outside 1/32 to 32 are valid but place nothing, whereas a speed
    // of 0 or less has thrown above.
    if (s.volume == 0 || s.speed < kSlowestSpeed || s.speed > kFastestSpeed) continue;
    cuts(s, order, duration->second, tracks[s.track]);
  }
  for (AudioMixTrack track : kAllAudioMixTracks) {
    auto it = tracks.find(track);
    if (it == tracks.end()) continue;
    std::vector<Placed>& placed = it->second;
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return a.startFrame != b.startFrame ? a.startFrame < b.startFrame : a.order < b.order;
    });
    // Mouse clicks may overlap freely and are never joined, so each one sounds whole.
    const bool clicks = track == AudioMixTrack::mouseClick;
    appendClips(clicks ? placed : trimmingOverlaps(placed), !clicks, clips_);
  }
  // Needed even within one track, since a trim can push a start past that of the following cut.
  // Being stable, the sort keeps clips with equal starts in the order they were appended.
  // MixRenderer relies on ascending starts.
  std::stable_sort(clips_.begin(), clips_.end(),
                   [](const MixClip& a, const MixClip& b) { return a.startFrame < b.startFrame; });
  // The last clip to start need not be the last to end, so all ends are compared.
  for (const auto& clip : clips_) frameCount_ = std::max(frameCount_, clip.endFrame());
}

}  // namespace halvard::audio_mixing
