// Model: one compiled network folder ("<name>.mlmodelc" holding "model.onnx") loaded into
// OpenCV's DNN runtime, run with named feature values. Everything runs on the CPU; the compute
// units a caller asks for are kept as a placement preference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <platform/ml/OnnxGraph.h>

namespace platform::ml {

enum class ComputeUnits { cpuOnly, cpuAndGpu, cpuAndNeuralEngine, all };

bool includesNeuralEngine(ComputeUnits units);

enum class Device { cpu, gpu, neuralEngine };

// A multi-dimensional array of half-precision values (binary16 bits), row-major. A value: copies
// share the values until one of them is written through data(), which then takes its own copy,
// so handing arrays to a network in a FeatureMap copies nothing.
class MultiArray {
 public:
  MultiArray() = default;
  // Zero values of this shape. Throws MlError for an empty shape or a non-positive dimension.
  explicit MultiArray(std::vector<int> shape);

  const std::vector<int>& shape() const { return shape_; }
  std::size_t count() const { return values_ ? values_->size() : 0; }
  std::uint16_t* data();
  const std::uint16_t* data() const { return values_ ? values_->data() : nullptr; }

 private:
  std::vector<int> shape_;
  std::shared_ptr<std::vector<std::uint16_t>> values_;
};

using FeatureMap = std::map<std::string, MultiArray>;

// One operation of a loaded network and the device it is placed on.
struct PlannedOperation {
  std::string type;  // the runtime's layer type, such as "Convolution"
  Device device = Device::cpu;
};

// Not thread-safe: one caller at a time per model.
class Model {
 public:
  // Loads "<folder>/model.onnx". Throws MlError naming the file when it is missing or the
  // runtime refuses it.
  static std::shared_ptr<Model> load(const std::string& folder, ComputeUnits units);

  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const std::string& folder() const { return folder_; }
  ComputeUnits preferredUnits() const { return units_; }
  const GraphSignature& signature() const { return signature_; }
  // The declared input of this name, or nullptr.
  const TensorDescription* input(const std::string& name) const;

  // Runs the network on `inputs` (every declared input must be given) and returns every
  // declared output, as half-precision arrays. Throws MlError.
  FeatureMap predict(const FeatureMap& inputs);

  // Where each operation runs; the runtime's constants are left out.
  std::vector<PlannedOperation> computePlan() const;

 private:
  struct Runtime;
  Model(std::string folder, ComputeUnits units, GraphSignature signature,
        std::unique_ptr<Runtime> runtime);

  std::string folder_;
  ComputeUnits units_;
  GraphSignature signature_;
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace platform::ml
