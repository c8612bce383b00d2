#include "audio_render/RenderPlaces.h"

#include <algorithm>
#include <cstddef>
#include <thread>

#include <platform/concurrency/Parallelism.h>

namespace audio_render {

platform::concurrency::BlockingWorkPlaces& renderPlaces() {
  // Never destroyed: places may be given back by threads that outlive main.
  static auto* places = [] {
    std::size_t cores = platform::concurrency::availableParallelism();
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return new platform::concurrency::BlockingWorkPlaces(std::max<std::size_t>(2, cores));
  }();
  return *places;
}

}  // namespace audio_render
