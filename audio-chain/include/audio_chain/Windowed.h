// Windowed: the interface of a block processor that makes a fixed number of frames per call and
// needs to see some frames beyond them.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include <audio_chain/StereoFrame.h>

namespace audio_chain {

// stride(): frames each call produces (positive). lookahead(): frames beyond the stride each
// call must see. leadIn(), optional (0 when absent): zero frames that must precede the stream
// for the output to be complete from its first frame. process(window, padding, out) gets exactly
// stride + lookahead frames, of which the last `padding` are silence past the stream's end, and
// fills `out` (stride frames, all zero on entry); it may throw.
template <class W>
concept Windowed = std::copy_constructible<W> &&
    requires(W& w, const W& cw, std::span<const StereoFrame> window, int64_t padding,
             std::span<StereoFrame> out) {
  { cw.stride() } -> std::convertible_to<int64_t>;
  { cw.lookahead() } -> std::convertible_to<int64_t>;
  w.process(window, padding, out);
};

template <Windowed W>
int64_t leadInOf(const W& node) {
  if constexpr (requires {
                  { node.leadIn() } -> std::convertible_to<int64_t>;
                }) {
    return node.leadIn();
  } else {
    return 0;
  }
}

}  // namespace audio_chain
