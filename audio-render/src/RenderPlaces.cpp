#include "audio_render/RenderPlaces.h"

#include <algorithm>
#include <cstddef>

#include <platform/concurrency/Parallelism.h>

namespace audio_render {

platform::concurrency::BlockingWorkPlaces& renderPlaces() {
  // Never destroyed: places may be given back by threads that outlive main.
  static auto* places = new platform::concurrency::BlockingWorkPlaces(
      std::max<std::size_t>(2, platform::concurrency::usableParallelism()));
  return *places;
}

}  // namespace audio_render
