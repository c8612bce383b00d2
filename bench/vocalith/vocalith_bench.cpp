// One render of a take through a chain of vocalith's speech networks, with the weights and
// digests of the test build's folder: seconds, the networks' GFLOPS (their matrix products' work
// over the render's time) and the same products replayed with plain cblas_sgemm as the yardstick.
//   vocalith_bench TAKE OUTPUT FOLDER clean|restore|both THREADS
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <audio_render/Render.h>
#include <platform/arrays/ProductRecord.h>
#include <platform/arrays/Safetensors.h>
#include <platform/arrays/Workers.h>
#include <speech_nodes/SpeechModelFiles.h>
#include <vocalith/ReportedMLXError.h>
#include <vocalith/Weights.h>
#include <vocalith_service/RestorationLoader.h>

#include "../common/SgemmYardstick.h"

namespace {

using bench::now;

// Derives the layout value from the file itself, so the models are checked against what the folder
// holds and not a fixed constant. A file that doesn't load throws, which main turns into exit code
// 1.
uint64_t layoutOf(const std::string& path) {
  const auto arrays = platform::arrays::loadSafetensors(path);
  if (!arrays) throw std::runtime_error(path + " is not a weights file");
  return vocalith::Weights::layout(*arrays);
}

}  // namespace

int main(int argc, char** argv) {
  // Six counts the program name plus five required arguments. Wrong usage exits with 2, a failed
  // run with 1.
  if (argc != 6) {
    std::fprintf(stderr, "usage: vocalith_bench TAKE OUTPUT FOLDER clean|restore|both THREADS\n");
    return 2;
  }
  const std::string take = argv[1], output = argv[2], folder = argv[3], chain = argv[4];
  // Set before any model is loaded, so the render and the yardstick run under the same count.
  platform::arrays::setWorkerCount(std::atoi(argv[5]));
  audio_render::AudioProcessor::TfRestormer restore;
  restore.bandEndsBelowPeakDb = 60;
  restore.pauseBelowSpeechDb = 20;
  restore.pauseLevelDb = {-60, -40};
  restore.shortestSilenceMs = 300;
  restore.keptAroundSpeechMs = 100;
  restore.fadeMs = 20;
  std::vector<audio_render::AudioProcessor> processors;
  // "both" passes this test and the next, giving two processors with noise removal ahead of
  // restoration.
  if (chain == "clean" || chain == "both")
    processors.push_back({audio_render::AudioProcessor::MossFormer2{}});
  if (chain == "restore" || chain == "both") processors.push_back({restore});
  try {
    // Both weights files are read whichever chain is chosen, so the folder must hold both even for
    // "clean".
    const speech_nodes::SpeechModelFiles::Layouts layouts{
        layoutOf(folder + "/" + speech_nodes::SpeechModelFiles::kNoiseRemovalWeights),
        layoutOf(folder + "/" + speech_nodes::SpeechModelFiles::kRestorationWeights)};
    vocalith::ReportedMLXError::recording([&] {
      auto models = std::make_shared<speech_nodes::SpeechModelFiles>(
          folder, layouts, vocalith_service::loadRestoration);
      std::remove(output.c_str());
      audio_render::Render render{take, output, processors, models};
      platform::arrays::startRecordingProducts();
      // The clock starts once the models object and the render are built, leaving their
      // construction out of the measured time.
      const double start = now();
      render.run();
      const double seconds = now() - start;
      const platform::arrays::ProductRecord record = platform::arrays::stopRecordingProducts();
      const double yardstick =
          bench::sgemmYardstickSeconds(record.shapes, platform::arrays::workerCount());
      // The first rate divides by the whole render time, so work outside products lowers it. With
      // 2e11 flops, a 4 s render, 3 s in products and a 2 s yardstick, it prints 50.0 GFLOPS, 75 %
      // and 100.0 GFLOPS.
      std::printf(
          "chain %s threads %d: %.2f s, %.1f GFLOPS over the render, %.0f %% of the time in "
          "products; plain cblas_sgemm on the same %zu products: %.2f s, %.1f GFLOPS\n",
          chain.c_str(), platform::arrays::workerCount(), seconds, record.flops / seconds / 1e9,
          100.0 * record.seconds / seconds, record.shapes.size(), yardstick,
          record.flops / yardstick / 1e9);
      // Leaves only the lambda; main's exit status comes from the return after the try block.
      return 0;
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vocalith_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
