#include <halvard/sensitive_data/FaceFinding.h>

namespace halvard::sensitive_data {

const FaceFinder& faceFinder() {
  static const NoFaceFinder finder;
  return finder;
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceFinder().findFaces(image, cascade);
}

}  // namespace halvard::sensitive_data
