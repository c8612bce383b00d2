#pragma once
// KernelLibrary: the kernel library file "mlx.metallib": a header line, then the names of the
// restoration network's five kernels, one a line. Proving that a file is one is what loading it
// means here; the kernels themselves are compiled into the program.

#include <string>

#include <native_bridge/JSConvertibleError.h>

namespace vocalith_service {

// A platform-style failure to load a kernel library: the bridge sends the domain as the name and
// the description as the message.
class KernelLibraryError : public native_bridge::JSConvertibleError {
 public:
  static constexpr const char* kDomain = "KernelLibraryErrorDomain";
  explicit KernelLibraryError(std::string description) : description_(std::move(description)) {}
  const std::string& domain() const {
    static const std::string domain = kDomain;
    return domain;
  }
  const std::string& localizedDescription() const { return description_; }
  std::string name() const override { return kDomain; }
  std::string message() const override { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

struct KernelLibrary {
  static constexpr const char* kHeader = "vocalith kernel library 1";
  static constexpr size_t kLargestFile = 4096;

  // The file's whole text: the header, then the array layer's library kernels in its order.
  static std::string text();
  // Writes the file at `path` (beside it under a temporary name, then renamed into place).
  static void write(const std::string& path);
  // Throws KernelLibraryError unless `path` is a readable kernel library file with exactly the
  // header and the five kernels, in order.
  static void load(const std::string& path);
};

}  // namespace vocalith_service
