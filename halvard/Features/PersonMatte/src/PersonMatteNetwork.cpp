/*
 * Loads the matte programs and chains them for one frame: backbone features go through the context
 * program, the decoder makes a coarse alpha and hidden state, and the refiner combines these with
 * the full-size image. When a shallow program is present, the backbone reads the smaller context
 * input instead and the shallow program supplies the fine features from the coarse one. The
 * constructor settles that choice and the grid sizes, which callers need to build matching
 * PersonMatteInputs before calling matte.
 */
#include <halvard/person_matte/MatteWindow.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteInputs.h>
#include <halvard/person_matte/PersonMatteNetwork.h>
#include <halvard/person_matte/PlacementCheck.h>
#include <platform/ml/MlError.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <semaphore>
#include <thread>
#include <variant>

namespace halvard::person_matte {

namespace ml = platform::ml;

namespace {

// Hands a loaded program from the loading thread to the waiting caller.
struct LoadResult {
  // Starts at zero and is released once, after result is set, so a successful acquire means that
  // the outcome is there.
  std::binary_semaphore done{0};
  std::mutex lock;
  // Empty until the load ends, then either the model or the exception that the load raised.
  std::optional<std::variant<std::shared_ptr<ml::Model>, std::exception_ptr>> result;
};

std::shared_ptr<ml::Model> loadDirectly(const NetworkLoading& loading, const std::string& folder,
                                        ml::ComputeUnits units) {
  return loading.loader ? loading.loader(folder, units) : ml::Model::load(folder, units);
}

// Formats without trailing zeros: 1500 ms gives "1.5" and 20000 ms gives "20".
std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

// Reads the grid from the program itself, so the planes follow whatever size it was exported with.
// The shape runs height then width, while GridSize takes width first: [1, 3, 288, 512] returns
// {512, 288}. Flexible dimensions without a value are refused, as are sides above 65536.
GridSize imageSize(const ml::Model& model, const std::string& name) {
  const auto* input = model.input("image");
  const bool usable = input && (input->elementType == 1 || input->elementType == 10) &&
                      input->shape.size() == 4 && input->shape[2] && input->shape[3] &&
                      *input->shape[2] > 0 && *input->shape[3] > 0 && *input->shape[2] <= 1 << 16 &&
                      *input->shape[3] <= 1 << 16;
  if (!usable) {
    throw PersonMatteError::missingProgram(
        name + "'s [1, 3, height, width] image input (an export from before 2026-10-05?)");
  }
  return {static_cast<int>(*input->shape[3]), static_cast<int>(*input->shape[2])};
}

// Returns a reference into the map, so the caller must keep that map alive while using it; matte
// holds each result in a local for this reason.
const ml::MultiArray& output(const ml::FeatureMap& outputs, const std::string& program,
                             const std::string& name) {
  const auto found = outputs.find(name);
  if (found == outputs.end()) throw ml::MlError(program + " gave no \"" + name + "\"");
  return found->second;
}

}  // namespace

const std::vector<std::string>& PersonMatteNetwork::programNames() {
  static const std::vector<std::string> names = {"backbone", "context", "decoder", "refiner"};
  return names;
}

// One lock for the whole process. PersonMatteSweep holds it while it loads its networks and runs
// their warm-up, so sweeps being constructed take turns.
std::mutex& PersonMatteNetwork::firstUseLock() {
  static std::mutex lock;
  return lock;
}

// Loads that may use the Neural Engine get a time limit, the others run directly on the calling
// thread. Only running out of time leads to the GPU; a load that fails within the limit rethrows
// its own error here.
std::shared_ptr<ml::Model> PersonMatteNetwork::loadModel(const std::string& folder,
                                                         ml::ComputeUnits units,
                                                         const NetworkLoading& loading) {
  if (!ml::includesNeuralEngine(units)) return loadDirectly(loading, folder, units);
  auto pending = std::make_shared<LoadResult>();
  // Everything is captured by value because the detached thread can outlive this call: after a
  // timeout it keeps loading, and its shared hold on pending gives it somewhere to put a result
  // nobody collects.
  std::thread([pending, loading, folder, units] {
    std::variant<std::shared_ptr<ml::Model>, std::exception_ptr> outcome;
    try {
      outcome = loadDirectly(loading, folder, units);
    } catch (...) {
      outcome = std::current_exception();
    }
    {
      std::lock_guard guard(pending->lock);
      pending->result = std::move(outcome);
    }
    pending->done.release();
  }).detach();
  if (pending->done.try_acquire_for(loading.neuralEngineGuard)) {
    std::lock_guard guard(pending->lock);
    if (pending->result) {
      if (auto* error = std::get_if<std::exception_ptr>(&*pending->result)) {
        std::rethrow_exception(*error);
      }
      return std::get<std::shared_ptr<ml::Model>>(*pending->result);
    }
  }
  std::cerr << ("[PersonMatte] " + std::filesystem::path(folder).filename().string() +
                ": no Neural Engine load in " + seconds(loading.neuralEngineGuard) +
                " s, on the GPU instead\n")
            << std::flush;
  // This second load has no time limit and blocks until it returns or throws.
  return loadDirectly(loading, folder, ml::ComputeUnits::cpuAndGpu);
}

PersonMatteNetwork::PersonMatteNetwork(const CompiledModels& compiledModels,
                                       NetworkLoading loading) {
  auto load = [&](const std::string& name, ml::ComputeUnits units) {
    const auto found = compiledModels.find(name);
    if (found == compiledModels.end()) throw PersonMatteError::missingProgram(name);
    return loadModel(found->second, units, loading);
  };
  backbone_ = load("backbone", ml::ComputeUnits::cpuAndNeuralEngine);
  context_ = load("context", ml::ComputeUnits::cpuOnly);
  decoder_ = load("decoder", ml::ComputeUnits::cpuAndNeuralEngine);
  refiner_ = load("refiner", ml::ComputeUnits::cpuAndGpu);
  if (compiledModels.count("shallow")) {
    shallow_ = load("shallow", ml::ComputeUnits::cpuAndNeuralEngine);
  }
  // Runs after every load has succeeded; a check supplied by the caller replaces the default one.
  if (loading.placementCheck) {
    loading.placementCheck(compiledModels);
  } else {
    PlacementCheck::once(compiledModels, {"backbone", "decoder", "shallow"});
  }
  const GridSize backboneSize = imageSize(*backbone_, "backbone");
  // With shallow present, the backbone's own input size becomes the context grid and shallow's the
  // coarse grid. Otherwise contextSize_ stays unset.
  if (shallow_) {
    coarseSize_ = imageSize(*shallow_, "shallow");
    contextSize_ = backboneSize;
  } else {
    coarseSize_ = backboneSize;
  }
}

// The inputs must have been built with this network's coarseSize and contextSize, and must not be
// refilled during the call, since their planes are read directly.
ml::MultiArray PersonMatteNetwork::matte(const PersonMatteInputs& inputs) {
  const ml::MultiArray& coarse = inputs.coarse().array();
  ml::FeatureMap decoderInputs{{"image", coarse}};
  if (shallow_) {
    // Inputs built without a context grid fail here, before any program runs.
    if (!inputs.context()) throw PersonMatteError::missingProgram("the context grid's input");
    const auto backbone = backbone_->predict({{"image", inputs.context()->array()}});
    const auto context = context_->predict({{"mid", output(backbone, "backbone", "mid")}});
    decoderInputs.emplace("dpp", output(context, "context", "dpp"));
    const auto shallow = shallow_->predict({{"image", coarse}});
    for (const char* name : {"s0", "s1", "s2"}) {
      decoderInputs.emplace(name, output(shallow, "shallow", name));
    }
    // Only the two deeper features come from the backbone here; s0 to s2 take the place of f0 to
    // f2 in the other branch.
    for (const char* name : {"f3", "f4"}) {
      decoderInputs.emplace(name, output(backbone, "backbone", name));
    }
  } else {
    const auto backbone = backbone_->predict({{"image", coarse}});
    const auto context = context_->predict({{"mid", output(backbone, "backbone", "mid")}});
    decoderInputs.emplace("dpp", output(context, "context", "dpp"));
    for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) {
      decoderInputs.emplace(name, output(backbone, "backbone", name));
    }
  }
  const auto decoder = decoder_->predict(decoderInputs);
  // Not const, so that the matte can be moved out of the map at the end.
  auto refined = refiner_->predict({{"image", inputs.full().array()},
                                    {"alpha", output(decoder, "decoder", "alpha")},
                                    {"hidden", output(decoder, "decoder", "hidden")}});
  const auto found = refined.find("matte");
  // A matte of fewer values than the matte's pixels would be read past its end.
  if (found == refined.end() || found->second.count() < kMatteBytes) {
    throw PersonMatteError::missingOutput();
  }
  return std::move(found->second);
}

}  // namespace halvard::person_matte
