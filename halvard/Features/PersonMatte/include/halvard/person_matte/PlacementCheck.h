// PlacementCheck: once per model folder and process, reports on standard error which operations
// of the programs meant for the Neural Engine would run elsewhere. Diagnostic only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <halvard/person_matte/PersonMatteModels.h>
#include <platform/ml/Model.h>

namespace halvard::person_matte {

struct PlacementCheck {
  struct Result {
    std::vector<std::string> operations;  // operator names off the Neural Engine, as met
    int total = 0;                        // operations placed on some device
  };
  // Examines one compiled program; throws when no plan can be had.
  using Examiner = std::function<Result(const std::string& programPath)>;

  // Starts the check in the background unless the folder of `compiledModels` was examined
  // before in this process; returns at once. `examiner` defaults to offNeuralEngineOperations.
  static void once(const CompiledModels& compiledModels,
                   const std::vector<std::string>& neuralEnginePrograms,
                   Examiner examiner = nullptr);

  // Loads the program and walks the runtime's plan of it.
  static Result offNeuralEngineOperations(const std::string& programPath);
  // The walk itself over a plan (constants are already left out of a plan).
  static Result offNeuralEngineOperations(const std::vector<platform::ml::PlannedOperation>& plan);

  // The standard-error line for one program, without its line feed; empty when nothing runs
  // off the Neural Engine.
  static std::string reportLine(const std::string& program, const Result& result,
                                const std::string& programPath);
};

}  // namespace halvard::person_matte
