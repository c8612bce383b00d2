// JSONArrayFile: a JSON array file written item by item, whichever writer of the two recorder
// builds holds it, and how to open strovel's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <platform/log/Logger.h>

namespace strovel {

// REQUIRES: close() at most once, no writeEncoded() after it.
class JSONArrayFile {
 public:
  virtual ~JSONArrayFile() = default;
  // Appends one item already encoded as JSON; throws the write's error.
  virtual void writeEncoded(const std::string& item) = 0;
  // Completes the file; throws the write's error.
  virtual void close() = 0;
};

// Opens (creates) the file; throws what its writer throws.
using JSONArrayFileOpener = std::function<std::unique_ptr<JSONArrayFile>(
    const std::filesystem::path& file, const platform::log::Logger& logger)>;

// strovel's: a StreamingJSONWriter committed every 0.5 s.
std::unique_ptr<JSONArrayFile> openStreamingJSONArrayFile(const std::filesystem::path& file,
                                                          const platform::log::Logger& logger);

}  // namespace strovel
