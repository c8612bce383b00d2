// openOlderJSONArrayFile: a JSON array file in the older build's form, for the writers that
// take a JSONArrayFileOpener.
#pragma once

#include <filesystem>
#include <memory>

#include <platform/log/Logger.h>
#include <strovel/Utilities/JSONArrayFile.h>

namespace strovel::compat {

// A compat::StreamingJSONWriter on `file`: each item straight to the file, a complete array
// once closed. The logger is not used.
std::unique_ptr<JSONArrayFile> openOlderJSONArrayFile(const std::filesystem::path& file,
                                                      const platform::log::Logger& logger);

}  // namespace strovel::compat
