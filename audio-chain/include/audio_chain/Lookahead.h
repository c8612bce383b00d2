// Lookahead: turns a Windowed block processor into a graph node whose output has as many frames
// as its input and is aligned with it, whatever the node's internal delay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/PCMBuffer.h>
#include <audio_chain/StereoFrame.h>
#include <audio_chain/Units.h>
#include <audio_chain/Windowed.h>

namespace audio_chain {

// Collects frames, calls the node once per stride with the window it needs, pads the start
// with leadIn() zero frames (dropped again from the output) and the end with silence, and stops
// the output exactly after the last input frame: frame i out belongs to frame i in, for any
// split of the input into buffers. Serves one stream: pushes, then one flush. A value; one
// thread at a time.
template <Windowed Node>
class Lookahead {
 public:
  using Item = PCMBuffer;

  // Throws std::invalid_argument for a stride below 1 or a negative lead-in, which would
  // otherwise make the flush loop forever or read before the start.
  explicit Lookahead(Node node)
      : node_(std::move(node)),
        stride_(static_cast<int64_t>(node_.stride())),
        window_(stride_ + static_cast<int64_t>(node_.lookahead())),
        takeLower_(leadInOf(node_)),
        takeUpper_(takeLower_) {
    if (stride_ < 1 || takeLower_ < 0 || window_ < stride_) {
      throw std::invalid_argument("Lookahead needs a positive stride and no negative lead-in");
    }
    frames_.assign(static_cast<size_t>(takeLower_), StereoFrame{0.0f, 0.0f});
    out_.assign(static_cast<size_t>(stride_), StereoFrame{0.0f, 0.0f});
  }

  const Node& node() const noexcept { return node_; }

  // Zero or one buffer at 48 kHz. A buffer at another rate throws wrongSampleRate(got, 48000),
  // and one whose channels differ in length throws lengthsDiffer(left, right); either way
  // nothing changes.
  std::vector<PCMBuffer> push(PCMBuffer buffer) {
    if (buffer.sampleRate != SampleRate::kHz48k) {
      throw AudioChainError::wrongSampleRate(buffer.sampleRate, SampleRate::kHz48k);
    }
    if (buffer.left.size() != buffer.right.size()) {
      throw AudioChainError::lengthsDiffer(static_cast<int64_t>(buffer.left.size()),
                                           static_cast<int64_t>(buffer.right.size()));
    }
    takeUpper_ += buffer.frames();
    const size_t at = frames_.size();
    frames_.resize(at + buffer.left.size());
    StereoFrame* to = frames_.data() + at;
    for (size_t i = 0; i < buffer.left.size(); ++i) to[i] = {buffer.left[i], buffer.right[i]};
    std::vector<PCMBuffer> out;
    if (auto turnOut = turn()) out.push_back(std::move(*turnOut));
    return out;
  }

  // Feeds silence a stride at a time until every input frame has come out.
  std::vector<PCMBuffer> flush() {
    std::vector<PCMBuffer> out;
    while (takeUpper_ > 0) {
      frames_.resize(frames_.size() + static_cast<size_t>(stride_), StereoFrame{0.0f, 0.0f});
      if (auto turnOut = turn()) out.push_back(std::move(*turnOut));
    }
    return out;
  }

 private:
  std::optional<PCMBuffer> turn() {
    std::vector<float> left, right;
    size_t s = 0, made = 0;
    const size_t w = static_cast<size_t>(window_);
    if (frames_.size() >= w) {
      const size_t turns = (frames_.size() - w) / static_cast<size_t>(stride_) + 1;
      left.resize(turns * static_cast<size_t>(stride_));
      right.resize(turns * static_cast<size_t>(stride_));
    }
    while (takeUpper_ > 0 && frames_.size() - s >= w) {
      std::fill(out_.begin(), out_.end(), StereoFrame{0.0f, 0.0f});
      const int64_t padding = std::max<int64_t>(0, window_ - takeUpper_);
      node_.process(std::span<const StereoFrame>(frames_.data() + s, w), padding,
                    std::span<StereoFrame>(out_));
      const size_t from = static_cast<size_t>(std::min(stride_, takeLower_));
      const size_t to = static_cast<size_t>(std::min(stride_, takeUpper_));
      for (size_t i = from; i < to; ++i, ++made) {
        left[made] = out_[i][0];
        right[made] = out_[i][1];
      }
      takeLower_ = std::max<int64_t>(0, takeLower_ - stride_);
      takeUpper_ = std::max<int64_t>(0, takeUpper_ - stride_);
      s += static_cast<size_t>(stride_);
    }
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(s));
    left.resize(made);
    right.resize(made);
    if (left.empty()) return std::nullopt;
    return PCMBuffer(std::move(left), std::move(right), SampleRate::kHz48k);
  }

  Node node_;
  int64_t stride_;
  int64_t window_;                   // stride + lookahead
  std::vector<StereoFrame> frames_;  // received and not yet consumed, lead-in zeros first
  int64_t takeLower_;                // lead-in frames still to drop from the output
  int64_t takeUpper_;                // frames (lead-in included) still owed to the output
  std::vector<StereoFrame> out_;     // the node's output for one stride
};

}  // namespace audio_chain
