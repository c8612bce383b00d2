// Leveler: rides the gain of a speech take toward a target level in 10 ms hops, holding still
// through pauses.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include <audio_chain/Envelope.h>
#include <audio_chain/Ranges.h>
#include <audio_chain/StereoFrame.h>
#include <audio_chain/Units.h>

namespace audio_chain {

// A Windowed node: each call sees the current hop and the look + 1 hops after it, and ramps
// linearly from the previous boundary's gain to the next one across the hop. One stream.
class Leveler {
 public:
  static constexpr double kHopDuration = 0.01;
  static constexpr int64_t kHop = 480;

  // Durations in seconds. Throws notADuration (fall, rise, then window and look), notALevel
  // (speech, target, floor) and notADifference (holdBelowSpeech, the gain range's bounds).
  Leveler(Level speech, Level target, Decibel holdBelowSpeech, Level floor,
          ClosedRange<Decibel> gainRange, double window, double look, double fall, double rise);

  int64_t stride() const noexcept { return kHop; }
  int64_t lookahead() const noexcept { return (look_ + 1) * kHop; }
  int64_t halfWindow() const noexcept { return halfWindow_; }
  int64_t look() const noexcept { return look_; }
  Level holdBelow() const noexcept { return holdBelow_; }

  void process(std::span<const StereoFrame> window, int64_t padding, std::span<StereoFrame> out);

 private:
  float gainAt(int64_t a);
  Level levelOf(int64_t from, int64_t to) const;  // hops from ..< to, clipped to those held

  Level target_;
  Level holdBelow_;
  ClosedRange<Decibel> gainRange_;
  int64_t halfWindow_;
  int64_t look_;
  std::deque<float> hops_;  // powers
  int64_t before_ = 0;
  std::optional<float> last_;
  Envelope envelope_;
};

}  // namespace audio_chain
