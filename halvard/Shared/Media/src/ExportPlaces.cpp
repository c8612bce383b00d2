#include "halvard/media/ExportPlaces.h"

namespace halvard::media {

using platform::concurrency::BlockingWorkPlaces;

// Never destroyed: places may be given back by threads that outlive main.
BlockingWorkPlaces& ExportPlaces::encodes() {
  static auto* places = new BlockingWorkPlaces(kEncodePlaces);
  return *places;
}

BlockingWorkPlaces& ExportPlaces::assembly() {
  static auto* places = new BlockingWorkPlaces(kAssemblyPlaces);
  return *places;
}

}  // namespace halvard::media
