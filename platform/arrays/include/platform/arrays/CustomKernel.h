#pragma once
// CustomKernel: a named compute kernel of the kernel library, launched like a GPU kernel (named
// inputs, integer template parameters, a one-dimensional grid and threadgroup) and run on the
// CPU workers.
//
//   CustomKernel norm("tfr_layer_norm", {"x", "g", "b", "rows"}, {"y"});
//   std::vector<Array> out = norm({x, g, b, rows}, {{"C", 64}}, grid, 256, {x.shape()},
//                                 {Dtype::kFloat16});
//
// Inputs that are not row-contiguous are copied before the launch. A launch whose kernel is not
// in the library, whose inputs or template parameters do not match the kernel's, or whose grid
// does not cover the work reports a failure to the capture scope and answers poisoned outputs.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/arrays/Array.h"

namespace platform::arrays {

using TemplateArgs = std::vector<std::pair<std::string, int64_t>>;
// Constant tables a kernel's header declares, by name.
using KernelTables = std::map<std::string, std::vector<float>>;

class CustomKernel {
 public:
  CustomKernel(std::string name, std::vector<std::string> inputNames,
               std::vector<std::string> outputNames, KernelTables header = {});

  const std::string& name() const { return name_; }
  const std::vector<std::string>& inputNames() const { return inputNames_; }
  const std::vector<std::string>& outputNames() const { return outputNames_; }
  const KernelTables& header() const { return header_; }

  std::vector<Array> operator()(const std::vector<Array>& inputs, const TemplateArgs& templates,
                                int64_t grid, int64_t threadgroup,
                                const std::vector<Shape>& outputShapes,
                                const std::vector<Dtype>& outputDtypes) const;

  // The names of the kernels the library holds, in its order.
  static const std::vector<std::string>& libraryKernels();

  // Test hook: while set, every launch on this thread answers no outputs at all.
  static void failLaunchesForTesting(bool fail);

 private:
  std::string name_;
  std::vector<std::string> inputNames_;
  std::vector<std::string> outputNames_;
  KernelTables header_;
};

}  // namespace platform::arrays
