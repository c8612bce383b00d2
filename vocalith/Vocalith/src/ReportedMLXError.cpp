/*
 * Turns array failures held by the thread's current capture scope into thrown SpeechModelErrors.
 * floats converts first and checks second, so a failure of the conversion itself is caught too,
 * and values are read only after both the check and the poison test have passed.
 */
#include "vocalith/ReportedMLXError.h"

#include <unistd.h>

#include "platform/arrays/Ops.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith {

void ReportedMLXError::check() {
  platform::arrays::CaptureScope* scope = platform::arrays::CaptureScope::current();
  if (!scope) return;
  if (auto message = scope->take()) throw SpeechModelError::mlx(*message);
}

std::vector<float> floats(const platform::arrays::Array& array) {
  const platform::arrays::Array converted =
      platform::arrays::astype(array, platform::arrays::Dtype::kFloat32);
  ReportedMLXError::check();
  if (converted.isPoisoned()) throw SpeechModelError::mlx("[floats] array holds no values");
  return converted.values();
}

std::vector<float> values(const std::vector<float>& list, int64_t lower, int64_t upper) {
  // lower == upper passes and gives an empty copy, even at the end of the list.
  if (lower < 0 || upper > static_cast<int64_t>(list.size()) || lower > upper)
    throw SpeechModelError::unexpectedShape("range");
  return std::vector<float>(list.begin() + lower, list.begin() + upper);
}

// The constant is 12 GiB less one byte, so exactly 12 GiB counts as roomy.
bool isRoomy(uint64_t physicalBytes) { return physicalBytes > 0x2FFFFFFFFull; }

bool isRoomy() {
  static const bool roomy = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 &&
           isRoomy(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
  }();
  return roomy;
}

}  // namespace vocalith
