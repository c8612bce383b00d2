// libFuzzer target: face cascade files, which come from outside. Parsing either gives a cascade
// whose arrays match its counts or refuses the bytes with a scan error; it never reads past them.
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/PicoCascade.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const auto cascade = halvard::sensitive_data::parsePicoCascade(bytes, "fuzz");
    const size_t leaves = size_t(1) << cascade.depth;
    if (cascade.nodeTests.size() != size_t(cascade.treeCount) * leaves * 4 ||
        cascade.leavesPerTree != int64_t(leaves) ||
        cascade.leafValues.size() != size_t(cascade.treeCount) * leaves ||
        cascade.thresholds.size() != size_t(cascade.treeCount)) {
      std::abort();
    }
  } catch (const halvard::sensitive_data::SensitiveDataScanError&) {
  }
  return 0;
}
