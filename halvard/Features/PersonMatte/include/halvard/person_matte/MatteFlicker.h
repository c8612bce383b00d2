// MatteFlicker: steadies a frame's matte with a temporal median over its neighbours' mattes,
// only where the footage is steady there (judged by the neighbours' colour guides).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halvard::person_matte {

struct MatteFlicker {
  static constexpr int kSteadinessLimit = 416;  // squared RGB distance, about 20.4 levels

  // Absent neighbours are empty optionals; `own` and `guides.own` are required.
  struct Mattes {
    const std::vector<std::uint8_t>* before2 = nullptr;
    const std::vector<std::uint8_t>* before = nullptr;
    const std::vector<std::uint8_t>& own;
    const std::vector<std::uint8_t>* after = nullptr;
    const std::vector<std::uint8_t>* after2 = nullptr;
  };
  // Three planes (red, green, blue) of the matte's size one after the other.
  struct Guides {
    const std::vector<std::uint8_t>* before = nullptr;
    const std::vector<std::uint8_t>& own;
    const std::vector<std::uint8_t>* after = nullptr;
  };

  // The filtered matte of the frame, as long as `own`. Throws std::invalid_argument when a
  // given matte is not as long as `own` or a given guide not three times that.
  static std::vector<std::uint8_t> filter(const Mattes& mattes, const Guides& guides);
};

}  // namespace halvard::person_matte
