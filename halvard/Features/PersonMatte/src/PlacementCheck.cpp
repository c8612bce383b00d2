/*
 * Reports on stderr which operations of the compiled programs are planned for a device other than
 * the Neural Engine. once starts a background thread for each new model folder; the thread runs
 * the examiner on each listed program and prints the line that reportLine makes. The folders seen
 * and the threads live in one shared record, which is changed under its mutex and joins the
 * threads when it is destroyed at exit.
 */
#include <halvard/person_matte/PlacementCheck.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace halvard::person_matte {
namespace {

// The folders examined so far, and the checks' threads: nobody waits for a check, but the
// process lets running ones finish before its libraries go away at exit.
struct Checked {
  std::mutex mutex;
  std::set<std::string> folders;
  std::vector<std::thread> threads;
  ~Checked() {
    for (auto& thread : threads) thread.join();
  }
};

Checked& checked() {
  static Checked instance;
  return instance;
}

}  // namespace

PlacementCheck::Result PlacementCheck::offNeuralEngineOperations(
    const std::vector<platform::ml::PlannedOperation>& plan) {
  Result result;
  for (const auto& operation : plan) {
    ++result.total;
    if (operation.device != platform::ml::Device::neuralEngine) {
      result.operations.push_back(operation.type);
    }
  }
  return result;
}

PlacementCheck::Result PlacementCheck::offNeuralEngineOperations(const std::string& programPath) {
  const auto model =
      platform::ml::Model::load(programPath, platform::ml::ComputeUnits::cpuAndNeuralEngine);
  return offNeuralEngineOperations(model->computePlan());
}

std::string PlacementCheck::reportLine(const std::string& program, const Result& result,
                                       const std::string& programPath) {
  // An empty line means there is nothing to report, and once prints nothing for it.
  if (result.operations.empty()) return "";
  std::map<std::string, int> counts;
  // Repeated types are counted: two conv and one softmax among 40 operations read "3 of 40" and
  // "conv ×2, softmax ×1".
  for (const auto& name : result.operations) ++counts[name];
  std::vector<std::string> entries;
  for (const auto& [name, count] : counts) entries.push_back(name + " ×" + std::to_string(count));
  std::sort(entries.begin(), entries.end());
  std::string line = "[PersonMatte] " + program + ": " + std::to_string(result.operations.size()) +
                     " of " + std::to_string(result.total) +
                     " operations run off the Neural Engine (";
  for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? ", " : "") + entries[i];
  return line + ") — " + programPath;
}

void PlacementCheck::once(const CompiledModels& compiledModels,
                          const std::vector<std::string>& neuralEnginePrograms, Examiner examiner) {
  if (compiledModels.empty()) return;
  const std::string key =
      std::filesystem::path(compiledModels.begin()->second).parent_path().string();
  auto& state = checked();
  std::lock_guard lock(state.mutex);
  // The folder is marked before the check runs, so a check that fails is not repeated in this
  // process. The lock is held until the thread has been added to the list.
  if (!state.folders.insert(key).second) return;
  if (!examiner) examiner = [](const std::string& path) { return offNeuralEngineOperations(path); };
  state.threads.emplace_back(
      [compiledModels, neuralEnginePrograms, examiner = std::move(examiner)] {
        for (const auto& name : neuralEnginePrograms) {
          const auto found = compiledModels.find(name);
          // A listed program that has no compiled model is passed over without a line.
          if (found == compiledModels.end()) continue;
          std::string line;
          try {
            line = reportLine(name, examiner(found->second), found->second);
          } catch (const std::exception& error) {
            // A failed examination becomes a line of its own, and the loop goes on with the next
            // program.
            line = "[PersonMatte] " + name + ": no compute plan (" + error.what() + ")";
          }
          // The line break is joined on first so that the text goes out in one piece, as several
          // checks may print at once.
          if (!line.empty()) std::cerr << (line + "\n") << std::flush;
        }
      });
}

}  // namespace halvard::person_matte
