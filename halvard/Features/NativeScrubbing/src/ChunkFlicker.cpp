/*
 * Filters a chunk's mattes over time as its frames arrive: add() keeps a short window and filters
 * the frame two back, whose later neighbours are in by then. finish(), called after the last
 * add(), filters what is left and moves the mattes out in frame order.
 */
#include <halvard/native_scrubbing/ChunkFlicker.h>
#include <halvard/person_matte/MatteFlicker.h>

#include <stdexcept>
#include <string>

namespace halvard::native_scrubbing {

void ChunkFlicker::add(std::int64_t frameIndex, std::vector<std::uint8_t> matte,
                       std::vector<std::uint8_t> guide) {
  window_[frameIndex] = {std::move(matte), std::move(guide)};
  filter(frameIndex - 2);
  // Adding frame 10 filters 8 from frames 6 to 10, then drops everything below 6.
  window_.erase(window_.begin(), window_.lower_bound(frameIndex - 4));
}

void ChunkFlicker::filter(std::int64_t i) {
  // Frames outside [lower, upper) can serve as neighbours but get no matte themselves.
  if (i < frames_.lower || i >= frames_.upper || output_.count(i)) return;
  const auto own = window_.find(i);
  if (own == window_.end()) return;
  auto matteOf = [&](std::int64_t f) -> const std::vector<std::uint8_t>* {
    const auto it = window_.find(f);
    return it == window_.end() ? nullptr : &it->second.first;
  };
  auto guideOf = [&](std::int64_t f) -> const std::vector<std::uint8_t>* {
    const auto it = window_.find(f);
    return it == window_.end() ? nullptr : &it->second.second;
  };
  output_[i] = person_matte::MatteFlicker::filter(
      {matteOf(i - 2), matteOf(i - 1), own->second.first, matteOf(i + 1), matteOf(i + 2)},
      {guideOf(i - 1), own->second.second, guideOf(i + 1)});
}

std::vector<std::vector<std::uint8_t>> ChunkFlicker::finish() {
  std::vector<std::vector<std::uint8_t>> mattes;
  mattes.reserve(static_cast<std::size_t>(frames_.count()));
  for (std::int64_t f = frames_.lower; f < frames_.upper; ++f) {
    // The last frames may lack later neighbours; those go in as null.
    filter(f);
    auto it = output_.find(f);
    if (it == output_.end()) {
      throw std::runtime_error("frame " + std::to_string(f) + " of the chunk has no matte");
    }
    mattes.push_back(std::move(it->second));
  }
  return mattes;
}

}  // namespace halvard::native_scrubbing
