// Feeds arbitrary bytes to the ONNX signature reader: it must throw MlError or return.
#include <platform/ml/MlError.h>
#include <platform/ml/OnnxGraph.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    platform::ml::readGraphSignature({reinterpret_cast<const char*>(data), size});
  } catch (const platform::ml::MlError&) {
  }
  return 0;
}
