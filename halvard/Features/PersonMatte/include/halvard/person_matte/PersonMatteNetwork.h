// PersonMatteNetwork: the chain of compiled programs (backbone, context, decoder, refiner and
// optionally shallow) that turns prepared input planes into a 1024 x 576 person matte.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <halvard/person_matte/PersonMatteModels.h>
#include <platform/ml/Model.h>

namespace halvard::person_matte {

class PersonMatteInputs;

struct GridSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const GridSize&, const GridSize&) = default;
};

// How programs are loaded: tests inject loaders that hang or fail and a short guard.
struct NetworkLoading {
  using Loader = std::function<std::shared_ptr<platform::ml::Model>(const std::string& folder,
                                                                    platform::ml::ComputeUnits)>;
  Loader loader;  // empty: platform::ml::Model::load
  // How long a load that includes the Neural Engine may take before the CPU-and-GPU load.
  std::chrono::milliseconds neuralEngineGuard{60'000};
  // Examines the programs for the placement check; empty: the runtime's plan.
  std::function<void(const CompiledModels&)> placementCheck;
};

// One thread at a time per network.
class PersonMatteNetwork {
 public:
  // "backbone", "context", "decoder", "refiner": what every model folder must have.
  static const std::vector<std::string>& programNames();
  // Held by every builder of a network from before its construction until after its warm-up.
  static std::mutex& firstUseLock();

  // Loads the programs of `compiledModels` and reads the input grids. Throws PersonMatteError
  // (missingProgram) or the runtime's load error.
  explicit PersonMatteNetwork(const CompiledModels& compiledModels, NetworkLoading loading = {});

  GridSize coarseSize() const { return coarseSize_; }
  std::optional<GridSize> contextSize() const { return contextSize_; }
  bool hasShallow() const { return shallow_ != nullptr; }

  // Runs the chain on the inputs' planes; returns the refiner's "matte" (at least 589,824
  // values). Throws PersonMatteError (missingProgram, missingOutput) or the runtime's error.
  platform::ml::MultiArray matte(const PersonMatteInputs& inputs);

  // Loads one program; loads that include the Neural Engine run on a thread of their own under
  // the guard, then fall back to CPU and GPU.
  static std::shared_ptr<platform::ml::Model> loadModel(const std::string& folder,
                                                        platform::ml::ComputeUnits units,
                                                        const NetworkLoading& loading = {});

 private:
  GridSize coarseSize_;
  std::optional<GridSize> contextSize_;
  std::shared_ptr<platform::ml::Model> backbone_;
  std::shared_ptr<platform::ml::Model> shallow_;
  std::shared_ptr<platform::ml::Model> context_;
  std::shared_ptr<platform::ml::Model> decoder_;
  std::shared_ptr<platform::ml::Model> refiner_;
};

}  // namespace halvard::person_matte
