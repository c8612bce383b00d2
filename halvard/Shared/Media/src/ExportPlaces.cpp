#include "halvard/media/ExportPlaces.h"

#include <algorithm>
#include <thread>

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
  std::size_t cores = platform::concurrency::availableParallelism();
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(4, cores / 2);
}

}  // namespace halvard::media
