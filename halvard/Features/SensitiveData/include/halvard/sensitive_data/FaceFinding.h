// Face finding in a region that is read: a loaded cascade and the interface that finds faces.
// Until faces are found on Linux, the one finder finds none.
#pragma once

#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/TextReading.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

struct PicoCascade {
  int32_t depth = 0;
  int32_t treeCount = 0;
  std::vector<int8_t> nodeTests;  // 4 per node
  std::vector<float> leafValues;
  std::vector<float> thresholds;
};

class FaceFinder {
 public:
  virtual ~FaceFinder() = default;
  // One finding of kind "face" per face, in frame pixels.
  virtual std::vector<Finding> findFaces(const GrayImage& image,
                                         const PicoCascade& cascade) const = 0;
};

// The finder that finds no faces.
class NoFaceFinder : public FaceFinder {
 public:
  std::vector<Finding> findFaces(const GrayImage&, const PicoCascade&) const override { return {}; }
};

// Reads a cascade file. Until faces are found on Linux the file is only read, not parsed.
// Throws SensitiveDataScanError "Cannot read the face cascade at <path>".
PicoCascade loadPicoCascade(const std::string& path);

// The process's finder.
const FaceFinder& faceFinder();
std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade);

}  // namespace halvard::sensitive_data
