#include <strovel/Utilities/Logging/WithMetadata.h>

namespace strovel {

platform::log::Logger withMetadata(const platform::log::Logger& logger,
                                   const platform::log::Metadata& metadata) {
  platform::log::Logger copy = logger;
  for (const auto& [key, value] : metadata) copy.setMetadataValue(key, value);
  return copy;
}

}  // namespace strovel
