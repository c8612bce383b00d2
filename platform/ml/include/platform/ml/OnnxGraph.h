// OnnxGraph: the declared inputs and outputs of an ONNX graph, read straight from the file's
// protocol-buffer bytes (the runtime does not expose declared shapes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {

// One graph input or output as the file declares it.
struct TensorDescription {
  std::string name;
  // The ONNX element type number (1 float, 10 float16, 7 int64, ...); 0 when not a tensor.
  int elementType = 0;
  // One entry per dimension: its fixed size, or none for a named or unknown dimension. Empty
  // `shape` with `hasShape` false: the file declares no shape.
  std::vector<std::optional<std::int64_t>> shape;
  bool hasShape = false;
};

struct GraphSignature {
  // Real inputs only: names that are also initializers (constants) are left out.
  std::vector<TensorDescription> inputs;
  std::vector<TensorDescription> outputs;
};

// Throws MlError when the bytes are not a well-formed ONNX model with a graph.
GraphSignature readGraphSignature(std::string_view bytes);

}  // namespace platform::ml
