#include "halvard/media/ExportPlaces.h"

#include <algorithm>

#include <platform/concurrency/Parallelism.h>

namespace halvard::media {

using platform::concurrency::BlockingWorkPlaces;

// Never destroyed: places may be given back by threads that outlive main.
BlockingWorkPlaces& ExportPlaces::encodes() {
  static auto* places = new BlockingWorkPlaces(kEncodePlaces);
  return *places;
}

BlockingWorkPlaces& ExportPlaces::assembly() {
  static auto* places = new BlockingWorkPlaces(assemblyCapacity());
  return *places;
}

std::size_t ExportPlaces::assemblyCapacity() {
  return std::max<std::size_t>(4, platform::concurrency::usableParallelism() / 2);
}

}  // namespace halvard::media
