// MetadataSizeBound: the most bytes the older build's "metadata.json" can take for a recording
// of a configuration, by the number of its sessions.
#pragma once

#include <cstddef>
#include <cstdint>

#include <strovel/Configuration/Configuration.h>

namespace strovel::compat {

// The bound is the size of the document in which every recorder the channels make lists every
// session with every optional field, every number in its longest form and every file name as
// long as a recorder of that id can make it. It grows by the same number of bytes with every
// session, and is rounded up to whole blocks of 4 KiB.
//
//   MetadataSizeBound bound(configuration);
//   room.reserve(bound.bytes(sessionCount));
class MetadataSizeBound {
 public:
  explicit MetadataSizeBound(const Configuration& configuration);

  // For a recording of `sessions` sessions (one when given none).
  std::uint64_t bytes(std::size_t sessions) const;

 private:
  std::uint64_t base_ = 0;
  std::uint64_t perSession_ = 0;
};

}  // namespace strovel::compat
