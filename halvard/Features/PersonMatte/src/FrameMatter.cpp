/*
 * Turns a video frame into matte bytes: the frame is prepared into the input planes, the network
 * runs on them, and its half-float output goes through a lookup table. Both matte overloads refill
 * the same inputs_, so prepare and run for one frame must finish before the next begins.
 */
#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/ml/Half.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace halvard::person_matte {

FrameMatter::FrameMatter(const std::string& modelDirectory, const MatteWindow& window,
                         NetworkLoading loading)
    : window_(window) {
  requireUsableWindow(window);
  const CompiledModels programs = PersonMatteModels::locate(modelDirectory);
  // Held through loading and the warm-up, until the constructor returns.
  std::lock_guard lock(PersonMatteNetwork::firstUseLock());
  network_ = std::make_unique<PersonMatteNetwork>(programs, std::move(loading));
  // The planes take two of their sizes from the network, so it has to be loaded first.
  inputs_ =
      std::make_unique<PersonMatteInputs>(window, network_->coarseSize(), network_->contextSize());
  network_->matte(*inputs_);  // warm-up on the fresh planes; the result is dropped
}

std::vector<std::uint8_t> FrameMatter::matte(const platform::media::SurfacePixelBuffer& frame) {
  inputs_->prepare(frame);
  return run();
}

std::vector<std::uint8_t> FrameMatter::matte(const BgraFrame& frame) {
  inputs_->prepare(frame);
  return run();
}

std::vector<std::uint8_t> FrameMatter::run() { return matteBytes(network_->matte(*inputs_)); }

std::vector<std::uint8_t> FrameMatter::matteBytes(const platform::ml::MultiArray& values) {
  std::vector<std::uint8_t> bytes(kMatteBytes);
  matteBytes(values, bytes);
  return bytes;
}

void FrameMatter::matteBytes(const platform::ml::MultiArray& values, std::span<std::uint8_t> out) {
  if (values.count() < kMatteBytes) throw PersonMatteError::missingOutput();
  if (out.size() < kMatteBytes) throw std::invalid_argument("a matte buffer under 589,824 bytes");
  // The byte of every binary16 value, once: 0..1 onto 0..255, rounded, clamped, NaN as 0.
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> table(1 << 16);
    for (std::uint32_t half = 0; half < table.size(); ++half) {
      const float value = platform::ml::halfToFloat(static_cast<std::uint16_t>(half));
      // A NaN fails the first comparison and becomes 0, which keeps it out of lround. 0.5 gives
      // 127.5, stored as 128.
      const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
      table[half] = static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
    }
    return table;
  }();
  const std::uint16_t* halves = values.data();
  // The 16 bits of a value are the index itself, and 65,536 entries cover them all.
  for (std::size_t i = 0; i < kMatteBytes; ++i) out[i] = bytes[halves[i]];
}

}  // namespace halvard::person_matte
