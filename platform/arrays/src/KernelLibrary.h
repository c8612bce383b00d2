#pragma once
// KernelLibrary: the bodies of the kernel library's kernels, by name, as CustomKernel runs them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/arrays/Array.h"

namespace platform::arrays::detail {

// One launch as a body sees it: contiguous inputs, the template values by name, the header's
// tables, the grid and threadgroup in threads, the outputs to make.
struct KernelLaunch {
  std::map<std::string, int64_t> templates;
  int64_t grid = 0;
  int64_t threadgroup = 0;
  std::map<std::string, const std::vector<float>*> tables;
  std::vector<Array> inputs;
  std::vector<Shape> outputShapes;
  std::vector<Dtype> outputDtypes;
};

struct KernelBody {
  std::string name;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> templates;
  std::vector<std::string> tables;
  // Answers the outputs, or sets `why` to the failure of the launch.
  std::function<std::vector<Array>(const KernelLaunch&, std::string& why)> run;
};

// The five kernels of the restoration network, in the library's order.
const std::vector<KernelBody>& kernelLibrary();

}  // namespace platform::arrays::detail
