#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>

#include <fstream>
#include <iterator>

namespace halvard::sensitive_data {

const FaceFinder& faceFinder() {
  static const NoFaceFinder finder;
  return finder;
}

PicoCascade loadPicoCascade(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file || file.bad()) throw SensitiveDataScanError("Cannot read the face cascade at " + path);
  return PicoCascade{};
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceFinder().findFaces(image, cascade);
}

}  // namespace halvard::sensitive_data
