#include <platform/ml/Half.h>
#include <platform/ml/MlError.h>
#include <platform/ml/Model.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace platform::ml {

bool includesNeuralEngine(ComputeUnits units) {
  return units == ComputeUnits::cpuAndNeuralEngine || units == ComputeUnits::all;
}

MultiArray::MultiArray(std::vector<int> shape) : shape_(std::move(shape)) {
  if (shape_.empty()) throw MlError("a multi-array needs at least one dimension");
  std::size_t count = 1;
  for (int dimension : shape_) {
    if (dimension <= 0) throw MlError("a multi-array dimension must be positive");
    count *= static_cast<std::size_t>(dimension);
  }
  values_ = std::make_shared<std::vector<std::uint16_t>>(count, 0);
}

std::uint16_t* MultiArray::data() {
  if (!values_) return nullptr;
  // Another copy still sees these values: this one writes its own.
  if (values_.use_count() > 1) values_ = std::make_shared<std::vector<std::uint16_t>>(*values_);
  return values_->data();
}

struct Model::Runtime {
  cv::dnn::Net net;
  // The float inputs of the last prediction, kept for the next one of the same shapes: a
  // network is fed the same sizes frame after frame, and fresh buffers of several megabytes
  // each time would cost their page faults every frame.
  std::vector<cv::Mat> inputs;
};

Model::Model(std::string folder, ComputeUnits units, GraphSignature signature,
             std::unique_ptr<Runtime> runtime)
    : folder_(std::move(folder)),
      units_(units),
      signature_(std::move(signature)),
      runtime_(std::move(runtime)) {}

Model::~Model() = default;

std::shared_ptr<Model> Model::load(const std::string& folder, ComputeUnits units) {
  // Each network runs on its caller's thread: callers that want more run one network per
  // thread, and OpenCV's own pool would only compete with them.
  static std::once_flag serial;
  std::call_once(serial, [] { cv::setNumThreads(0); });
  const std::string path = folder + "/model.onnx";
  std::ifstream file(path, std::ios::binary);
  if (!file) throw MlError("cannot open " + path);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  GraphSignature signature;
  try {
    signature = readGraphSignature(bytes);
  } catch (const MlError& error) {
    throw MlError(path + ": " + error.what());
  }
  auto runtime = std::make_unique<Runtime>();
  try {
    runtime->net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    runtime->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    runtime->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& error) {
    throw MlError(path + ": the runtime refuses the graph: " + error.msg);
  }
  if (runtime->net.empty()) throw MlError(path + ": the graph is empty");
  return std::shared_ptr<Model>(new Model(folder, units, std::move(signature), std::move(runtime)));
}

const TensorDescription* Model::input(const std::string& name) const {
  for (const auto& description : signature_.inputs) {
    if (description.name == name) return &description;
  }
  return nullptr;
}

FeatureMap Model::predict(const FeatureMap& inputs) {
  std::vector<cv::Mat>& blobs = runtime_->inputs;
  blobs.resize(signature_.inputs.size());
  for (std::size_t i = 0; i < signature_.inputs.size(); ++i) {
    const auto& description = signature_.inputs[i];
    const auto found = inputs.find(description.name);
    if (found == inputs.end()) {
      throw MlError(folder_ + ": no value for the input \"" + description.name + "\"");
    }
    const MultiArray& array = found->second;
    // (create() keeps the buffer when the shape is the same)
    blobs[i].create(static_cast<int>(array.shape().size()), array.shape().data(), CV_32F);
    halvesToFloats(array.data(), blobs[i].ptr<float>(), array.count());
  }
  std::vector<cv::String> names;
  for (const auto& output : signature_.outputs) names.push_back(output.name);
  if (names.empty()) return {};  // the runtime cannot run a graph for nothing
  std::vector<cv::Mat> results;
  try {
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      runtime_->net.setInput(blobs[i], signature_.inputs[i].name);
    }
    runtime_->net.forward(results, names);
  } catch (const cv::Exception& error) {
    throw MlError(folder_ + ": the prediction failed: " + error.msg);
  }
  FeatureMap outputs;
  for (std::size_t i = 0; i < results.size() && i < names.size(); ++i) {
    cv::Mat result = results[i];
    if (result.depth() != CV_32F) result.convertTo(result, CV_32F);
    if (!result.isContinuous()) result = result.clone();
    std::vector<int> shape(result.size.p, result.size.p + result.dims);
    if (shape.empty() || result.total() == 0) continue;
    MultiArray array(shape);
    floatsToHalves(result.ptr<float>(), array.data(), array.count());
    outputs.emplace(names[i], std::move(array));
  }
  return outputs;
}

std::vector<PlannedOperation> Model::computePlan() const {
  std::vector<PlannedOperation> plan;
  for (const auto& name : runtime_->net.getLayerNames()) {
    const auto layer = runtime_->net.getLayer(name);
    if (!layer || layer->type == "Const") continue;
    plan.push_back({layer->type, Device::cpu});
  }
  return plan;
}

}  // namespace platform::ml
