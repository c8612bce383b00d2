#pragma once
// Reading and writing weights files in the safetensors format.

#include <map>
#include <optional>
#include <string>

#include "platform/arrays/Array.h"

namespace platform::arrays {

using NamedArrays = std::map<std::string, Array>;

// Loads every tensor of the file. Every dtype the format names loads with its own dtype; values
// are held as 32-bit floats (float16 and bfloat16 exactly, wide integers rounded). The header's
// length, offsets and sizes are checked against the file before anything is allocated. A file that
// is missing, short or malformed is reported to the capture scope and answers nothing.
std::optional<NamedArrays> loadSafetensors(const std::string& path);

// Writes the arrays (poisoned ones are refused) to a file next to `path` and renames it into
// place, so an existing file is never left half-written. Answers false after reporting a failure.
bool saveSafetensors(const std::string& path, const NamedArrays& arrays);

}  // namespace platform::arrays
