/*
 * Runs a named kernel from the kernel library on the given arrays, in the manner of a Metal kernel
 * launch. A call finds the body by name, checks names, counts and sizes against it, gathers
 * template values, tables and row-major inputs into one launch, and hands that to the body. A
 * failed check or a failed run is reported under the kernel's name and answered with poisoned
 * outputs of the shapes asked for.
 */
#include "platform/arrays/CustomKernel.h"

#include <algorithm>
#include <cmath>

#include "KernelLibrary.h"
#include "Storage.h"
#include "Strided.h"
#include "platform/arrays/Capture.h"

namespace platform::arrays {

namespace {

thread_local bool tFailLaunches = false;

// A shape without a matching type becomes float32, because this also answers the launch whose
// lists of shapes and types differ in length.
std::vector<Array> poisonedOutputs(const std::vector<Shape>& shapes,
                                   const std::vector<Dtype>& dtypes) {
  std::vector<Array> out;
  for (size_t i = 0; i < shapes.size(); ++i)
    out.push_back(Array::poisoned(shapes[i], i < dtypes.size() ? dtypes[i] : Dtype::kFloat32));
  return out;
}

// A view's elements laid out in a block of their own, already exact in their type.
Array rowMajorCopy(const Array& a) {
  std::shared_ptr<float> block =
      detail::allocate((a.dtype() == Dtype::kComplex64 ? 2 : 1) * a.size());
  detail::copyOut(a, block.get());
  return Array::adopt(a.shape(), std::move(block), a.dtype(), true);
}

}  // namespace

CustomKernel::CustomKernel(std::string name, std::vector<std::string> inputNames,
                           std::vector<std::string> outputNames, KernelTables header)
    : name_(std::move(name)),
      inputNames_(std::move(inputNames)),
      outputNames_(std::move(outputNames)),
      header_(std::move(header)) {}

const std::vector<std::string>& CustomKernel::libraryKernels() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& body : detail::kernelLibrary()) n.push_back(body.name);
    return n;
  }();
  return names;
}

void CustomKernel::failLaunchesForTesting(bool fail) { tFailLaunches = fail; }

std::vector<Array> CustomKernel::operator()(const std::vector<Array>& inputs,
                                            const TemplateArgs& templates, int64_t grid,
                                            int64_t threadgroup,
                                            const std::vector<Shape>& outputShapes,
                                            const std::vector<Dtype>& outputDtypes) const {
  // Comes before the other checks: a forced failure answers an empty list and reports nothing,
  // unlike the failures below.
  if (tFailLaunches) return {};
  auto failed = [&](const std::string& why) {
    reportFailure("[metal_kernel] " + name_ + ": " + why);
    return poisonedOutputs(outputShapes, outputDtypes);
  };
  const auto& library = detail::kernelLibrary();
  const auto body = std::find_if(library.begin(), library.end(),
                                 [&](const detail::KernelBody& b) { return b.name == name_; });
  if (body == library.end()) return failed("no kernel of this name in the kernel library");
  if (inputNames_ != body->inputs || outputNames_ != body->outputs)
    return failed("inputs or outputs do not match the kernel's");
  if (inputs.size() != inputNames_.size()) return failed("wrong number of inputs");
  if (outputShapes.size() != outputNames_.size() || outputDtypes.size() != outputNames_.size())
    return failed("wrong number of output shapes or types");
  if (grid < 0 || threadgroup <= 0 || threadgroup > 1024)
    return failed("bad grid or threadgroup size");
  detail::KernelLaunch launch;
  launch.grid = grid;
  launch.threadgroup = threadgroup;
  // The body's own list drives the lookup, so a template value it does not name is ignored, while
  // one it names must be given.
  for (const std::string& t : body->templates) {
    const auto given = std::find_if(templates.begin(), templates.end(),
                                    [&](const auto& pair) { return pair.first == t; });
    if (given == templates.end()) return failed("template parameter " + t + " is not given");
    launch.templates[t] = given->second;
  }
  for (const std::string& t : body->tables) {
    const auto found = header_.find(t);
    if (found == header_.end()) return failed("the header declares no table " + t);
    // Points into header_ without a copy, so the launch must not outlive this kernel.
    launch.tables[t] = &found->second;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A poisoned input poisons the outputs without a new report.
    if (inputs[i].isPoisoned()) return poisonedOutputs(outputShapes, outputDtypes);
    // Row-contiguous inputs are required: a view is copied first.
    launch.inputs.push_back(inputs[i].isContiguous() ? inputs[i] : rowMajorCopy(inputs[i]));
  }
  launch.outputShapes = outputShapes;
  launch.outputDtypes = outputDtypes;
  std::string why;
  std::vector<Array> out = body->run(launch, why);
  // The text in `why` alone decides failure, whatever the body returned beside it.
  if (!why.empty()) return failed(why);
  return out;
}

}  // namespace platform::arrays
