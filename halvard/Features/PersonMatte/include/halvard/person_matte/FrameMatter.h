// FrameMatter: one camera frame in, its 1024 x 576 8-bit person matte out; owns a loaded and
// warmed network and its inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <halvard/person_matte/PersonMatteNetwork.h>

namespace halvard::person_matte {

// One thread at a time.
class FrameMatter {
 public:
  static constexpr int width = kMatteWidth;
  static constexpr int height = kMatteHeight;

  // Lists the folder (before taking the first-use lock), then loads and warms the network under
  // it. Throws PersonMatteError or the runtime's errors.
  FrameMatter(const std::string& modelDirectory, const MatteWindow& window,
              NetworkLoading loading = {});

  // 589,824 bytes, 0 background to 255 person. Throws PersonMatteError or the runtime's error.
  std::vector<std::uint8_t> matte(const platform::media::SurfacePixelBuffer& frame);
  std::vector<std::uint8_t> matte(const BgraFrame& frame);

  const MatteWindow& window() const { return window_; }
  PersonMatteInputs& inputs() { return *inputs_; }
  const PersonMatteNetwork& network() const { return *network_; }

  // The network's values (binary16) as bytes: 0..1 onto 0..255, rounded, clamped.
  static std::vector<std::uint8_t> matteBytes(const platform::ml::MultiArray& values);
  // The same into `out` (at least 589,824 bytes), for a buffer reused from frame to frame.
  static void matteBytes(const platform::ml::MultiArray& values, std::span<std::uint8_t> out);

 private:
  std::vector<std::uint8_t> run();

  MatteWindow window_;
  std::unique_ptr<PersonMatteNetwork> network_;
  std::unique_ptr<PersonMatteInputs> inputs_;
};

}  // namespace halvard::person_matte
