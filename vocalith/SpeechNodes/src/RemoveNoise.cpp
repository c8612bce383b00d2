/*
 * push collects mono input in take_ and cuts overlapping windows from it; enhance runs the queued
 * windows through the model, place blends the results into placed_, and give hands out its front.
 * Window starts and cut points count samples from the start of the stream, with base_ and given_
 * marking where take_ and placed_ begin. Windows must be placed in order of their start, and flush
 * comes last.
 */
#include "speech_nodes/RemoveNoise.h"

#include <algorithm>

#include <audio_chain/AudioChainError.h>
#include <vocalith/ReportedMLXError.h>
#include <vocalith/SpeechModelError.h>

namespace speech_nodes {

namespace {
constexpr int64_t kWindow = NoiseRemovalModel::kWindow;
}  // namespace

std::vector<RemoveNoise::Item> RemoveNoise::push(Item buffer) {
  if (buffer.sampleRate != audio_chain::SampleRate::kHz48k)
    throw audio_chain::AudioChainError::wrongSampleRate(buffer.sampleRate,
                                                        audio_chain::SampleRate::kHz48k);
  const std::vector<float> mono = buffer.mono();
  take_.insert(take_.end(), mono.begin(), mono.end());
  while (base_ + static_cast<int64_t>(take_.size()) >= nextCut_ + kWindow) {
    const auto from = take_.begin() + (nextCut_ - base_);
    windows_.push_back({nextCut_, std::vector<float>(from, from + kWindow)});
    nextCut_ += kStep;
    if (static_cast<int64_t>(windows_.size()) == NoiseRemovalModel::kBatch) enhance();
  }
  // flush's last window starts kWindow before the stream's end, which is never earlier than
  // nextCut_ - kStep once a window has been cut, so older input can go.
  const int64_t keep = std::max<int64_t>(nextCut_ - kStep, 0);
  if (base_ < keep) {
    const int64_t drop = std::min<int64_t>(static_cast<int64_t>(take_.size()), keep - base_);
    take_.erase(take_.begin(), take_.begin() + drop);
    base_ = keep;
  }
  // A pending window still fades into samples from its start on, and flush's last window may reach
  // back to nextCut_ - kStep. Once six windows are cleaned nextCut_ is 1728000, so samples before
  // 1440000 go out.
  const int64_t limit =
      std::min(nextCut_ - kStep, windows_.empty() ? nextCut_ : windows_.front().start);
  return give(limit - given_);
}

std::vector<RemoveNoise::Item> RemoveNoise::flush() {
  enhance();
  const int64_t end = base_ + static_cast<int64_t>(take_.size());
  if (given_ + static_cast<int64_t>(placed_.size()) < end) {
    const int64_t start = std::max<int64_t>(end - kWindow, 0);
    std::vector<float> s(take_.begin() + (start - base_), take_.end());
    // Pads a short stream by repeating it backwards and forwards: 100000 samples grow to 300000,
    // 500000, then 576000. The final give leaves the padding out.
    std::vector<float> mirror(s.rbegin(), s.rend());
    mirror.insert(mirror.end(), s.begin(), s.end());
    while (static_cast<int64_t>(s.size()) < kWindow) {
      const size_t n = std::min<size_t>(mirror.size(), kWindow - s.size());
      s.insert(s.end(), mirror.begin(), mirror.begin() + n);
    }
    windows_.push_back({start, std::move(s)});
    enhance();
  }
  return give(end - given_);
}

void RemoveNoise::enhance() {
  if (windows_.empty()) return;
  std::vector<std::vector<float>> batch;
  batch.reserve(windows_.size());
  for (const Window& w : windows_) batch.push_back(w.samples);
  const std::vector<float> answer = model_->enhance(batch);
  for (size_t i = 0; i < windows_.size(); ++i)
    place(vocalith::values(answer, static_cast<int64_t>(i) * kWindow,
                           static_cast<int64_t>(i + 1) * kWindow),
          windows_[i].start);
  windows_.clear();
}

void RemoveNoise::place(const std::vector<float>& samples, int64_t start) {
  const int64_t d = start - given_;
  if (d < 0)
    throw vocalith::SpeechModelError::unexpectedShape(
        "MossFormer2 window before the samples given back");
  // Appending after a gap would put the window's samples in the wrong place.
  if (d > static_cast<int64_t>(placed_.size()))
    throw vocalith::SpeechModelError::unexpectedShape("MossFormer2 window after a gap");
  // n is the overlap with samples already placed: 288000 between regular windows, possibly more
  // for flush's last. The weights add up to 1 and start fully on the old samples, so the seam
  // doesn't jump.
  const int64_t n = std::min(std::max<int64_t>(static_cast<int64_t>(placed_.size()) - d, 0),
                             static_cast<int64_t>(samples.size()));
  for (int64_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    placed_[d + i] = (1.0f - t) * placed_[d + i] + t * samples[i];
  }
  placed_.insert(placed_.end(), samples.begin() + n, samples.end());
}

std::vector<RemoveNoise::Item> RemoveNoise::give(int64_t count) {
  const int64_t c = std::clamp<int64_t>(count, 0, static_cast<int64_t>(placed_.size()));
  if (c == 0) return {};
  std::vector<float> out(placed_.begin(), placed_.begin() + c);
  placed_.erase(placed_.begin(), placed_.begin() + c);
  given_ += c;
  return {Item(std::move(out), audio_chain::SampleRate::kHz48k)};
}

}  // namespace speech_nodes
