#include <strovel/Utilities/MacModelSpecs.h>

#include <charconv>
#include <mutex>
#include <utility>

#include <strovel/Utilities/ModelIdentifier.h>

namespace strovel {
namespace {

enum class DeviceFamily { iMac, macmini, macBookAir, macBookPro, macBook, macPro, macStudio };

// Models named MacN,M, which do not say their family.
constexpr std::pair<std::string_view, DeviceFamily> kMacModels[] = {
    {"Mac13,1", DeviceFamily::macStudio},   {"Mac13,2", DeviceFamily::macStudio},
    {"Mac14,7", DeviceFamily::macBookPro},  {"Mac14,2", DeviceFamily::macBookAir},
    {"Mac14,5", DeviceFamily::macBookPro},  {"Mac14,9", DeviceFamily::macBookPro},
    {"Mac14,6", DeviceFamily::macBookPro},  {"Mac14,10", DeviceFamily::macBookPro},
    {"Mac14,3", DeviceFamily::macmini},     {"Mac14,12", DeviceFamily::macmini},
    {"Mac14,15", DeviceFamily::macBookAir}, {"Mac14,13", DeviceFamily::macStudio},
    {"Mac14,14", DeviceFamily::macStudio},  {"Mac14,8", DeviceFamily::macPro},
    {"Mac15,4", DeviceFamily::iMac},        {"Mac15,5", DeviceFamily::iMac},
    {"Mac15,3", DeviceFamily::macBookPro},  {"Mac15,6", DeviceFamily::macBookPro},
    {"Mac15,7", DeviceFamily::macBookPro},  {"Mac15,8", DeviceFamily::macBookPro},
    {"Mac15,9", DeviceFamily::macBookPro},  {"Mac15,10", DeviceFamily::macBookPro},
    {"Mac15,11", DeviceFamily::macBookPro}, {"Mac15,12", DeviceFamily::macBookAir},
    {"Mac15,13", DeviceFamily::macBookAir}, {"Mac16,1", DeviceFamily::macBookPro},
    {"Mac16,2", DeviceFamily::iMac},        {"Mac16,3", DeviceFamily::iMac},
    {"Mac16,5", DeviceFamily::macBookPro},  {"Mac16,6", DeviceFamily::macBookPro},
    {"Mac16,7", DeviceFamily::macBookPro},  {"Mac16,8", DeviceFamily::macBookPro},
    {"Mac16,10", DeviceFamily::macmini},    {"Mac16,11", DeviceFamily::macmini},
};
static_assert(std::size(kMacModels) == 34);

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<DeviceFamily> deviceFamily(std::string_view modelID) {
  if (startsWith(modelID, "iMac")) return DeviceFamily::iMac;
  if (startsWith(modelID, "Macmini")) return DeviceFamily::macmini;
  if (startsWith(modelID, "MacBookAir")) return DeviceFamily::macBookAir;
  if (startsWith(modelID, "MacBookPro")) return DeviceFamily::macBookPro;
  if (startsWith(modelID, "MacBook")) return DeviceFamily::macBook;
  if (startsWith(modelID, "MacPro")) return DeviceFamily::macPro;
  for (const auto& [id, family] : kMacModels) {
    if (id == modelID) return family;
  }
  return std::nullopt;
}

// The major version after `prefix` is at least `threshold`; an empty or unparsable one counts.
bool majorAtLeast(std::string_view modelID, std::string_view prefix, int threshold) {
  std::string_view rest = modelID.substr(prefix.size());
  rest = rest.substr(0, rest.find(','));
  int major = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return true;
  return major >= threshold;
}

std::mutex gMutex;
std::optional<std::string> gModelIdentifier;  // guarded by gMutex; kept once found

}  // namespace

std::optional<std::string> MacModelSpecs::getModelIdentifier() {
  {
    std::lock_guard lock(gMutex);
    if (gModelIdentifier) return gModelIdentifier;
  }
  auto found = strovel::getModelIdentifier();
  if (found) {
    std::lock_guard lock(gMutex);
    gModelIdentifier = found;
  }
  return found;
}

bool MacModelSpecs::isT2MacBook() { return isT2MacBook(getModelIdentifier()); }

bool MacModelSpecs::isT2MacBook(const std::optional<std::string>& modelIdentifier) {
  if (!modelIdentifier) return false;
  const std::string_view id = *modelIdentifier;
  if (startsWith(id, "MacBookAir")) return majorAtLeast(id, "MacBookAir", 8);
  if (startsWith(id, "MacBookPro")) return majorAtLeast(id, "MacBookPro", 15);
  const auto family = deviceFamily(id);
  return family == DeviceFamily::macBookAir || family == DeviceFamily::macBookPro;
}

}  // namespace strovel
