// Float3: three single-precision components (a linear-light colour or an OkLab colour).
#pragma once

namespace halvard::gif {

// Padded to 16 bytes so per-pixel arrays of colours stay aligned.
struct alignas(16) Float3 {
  float x = 0;
  float y = 0;
  float z = 0;

  friend bool operator==(const Float3& p, const Float3& q) {
    return p.x == q.x && p.y == q.y && p.z == q.z;
  }
};

}  // namespace halvard::gif
