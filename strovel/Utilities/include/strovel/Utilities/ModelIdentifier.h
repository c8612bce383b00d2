// ModelIdentifier: the machine's model name, which the recording driver logs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace strovel {

// Where the firmware's product name is published.
inline constexpr const char* kProductNamePath = "/sys/class/dmi/id/product_name";

// The text of `productNameFile` (kProductNamePath by default) with control characters (the
// trailing line feed, a NUL) trimmed from both ends. None when the file does not exist (virtual
// machines and many boards publish none), is no regular file of at most 4 KiB that reads (never
// waited on: platform::files::readSmallFile), or its text is not UTF-8.
std::optional<std::string> getModelIdentifier();
std::optional<std::string> getModelIdentifier(const std::filesystem::path& productNameFile);

}  // namespace strovel
