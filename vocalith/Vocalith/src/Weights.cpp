#include "vocalith/Weights.h"

#include <filesystem>

#include "platform/arrays/Capture.h"
#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith {
namespace {

// A location names a file unless it is empty or a URL of another scheme.
bool isFileLocation(const std::string& location) {
  if (location.empty()) return false;
  const auto scheme = location.find("://");
  return scheme == std::string::npos || location.rfind("file://", 0) == 0;
}

std::string filePath(const std::string& location) {
  return location.rfind("file://", 0) == 0 ? location.substr(7) : location;
}

}  // namespace

std::string Weights::layoutText(const platform::arrays::NamedArrays& arrays) {
  std::string text;
  for (const auto& [name, array] : arrays) {  // std::map keeps names in byte order
    if (!text.empty()) text += '\n';
    text += name + ' ' + platform::arrays::shapeText(array.shape()) + ' ' +
            platform::arrays::dtypeName(array.dtype());
  }
  return text;
}

uint64_t Weights::layout(const platform::arrays::NamedArrays& arrays) {
  uint64_t hash = kEmptyDigest;
  for (unsigned char byte : layoutText(arrays)) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

Weights::Weights(const std::string& location, uint64_t layout, const Prepare& prepare) {
  if (!isFileLocation(location)) throw SpeechModelError::notAFile(location);
  const std::string path = filePath(location);
  // The array library opens the file as it is: a FIFO or a device would hold it forever, so
  // only a regular file goes on (a folder or a missing file gets the library's own refusal).
  try {
    platform::files::openRegularFile(path);
  } catch (const platform::files::FileError& e) {
    if (e.kind() == platform::files::FileError::Kind::notRegularFile) {
      throw SpeechModelError::notAFile(location);
    }
  }
  platform::arrays::CaptureScope own;
  auto loaded = platform::arrays::loadSafetensors(path);
  if (auto message = own.take()) throw MLXError(*message);
  if (!loaded) throw MLXError("[load_safetensors] could not load " + path);
  const uint64_t found = Weights::layout(*loaded);
  if (found != layout) throw SpeechModelError::otherWeights(path, found);
  platform::arrays::NamedArrays prepared;
  for (const auto& [name, array] : *loaded) prepared.emplace(name, prepare(name, array));
  if (auto message = own.take()) throw MLXError(*message);
  for (const auto& [name, array] : prepared)
    if (array.isPoisoned()) throw MLXError("[eval] tensor \"" + name + "\" holds no values");
  tensors_ = std::move(prepared);
}

}  // namespace vocalith
