// DiskSpaceInfo: the free and total space of the volume that holds a path, and its log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <platform/log/Logger.h>

namespace strovel {

struct DiskSpaceInfo {
  // bytes
  std::int64_t total = 0;
  // bytes an unprivileged writer can still use
  std::int64_t available = 0;
  // bytes free for important (user-requested) data, where the volume tells; Linux never does
  std::optional<std::int64_t> availableImportant;
  // bytes free for data that may be dropped, where the volume tells; Linux never does
  std::optional<std::int64_t> availableOpportunistic;

  friend bool operator==(const DiskSpaceInfo&, const DiskSpaceInfo&) = default;

  // Throws StrovelError (internalError, "Can't access disk space info") when `total` or
  // `available` is missing.
  static DiskSpaceInfo make(std::optional<std::int64_t> total,
                            std::optional<std::int64_t> available,
                            std::optional<std::int64_t> availableImportant,
                            std::optional<std::int64_t> availableOpportunistic);
};

// The report of the volume that holds `url` (a file or folder that exists), read with statvfs.
// Throws std::system_error when the volume cannot be read, and StrovelError (internalError,
// "Can't access disk space info") when it gives no usable block size or its sizes do not fit in
// 64 bits.
DiskSpaceInfo getDiskSpaceInfo(const std::filesystem::path& url);

using DiskSpaceInfoReader = std::function<DiskSpaceInfo(const std::filesystem::path&)>;

// Logs the report with the source "DiskSpaceInfo": at info "Current disk space update <url>,
// total: <amount>, available: ..., availableForImportantUsage: ...,
// availableForOpportunisticUsage: ..." with the plain byte counts as the metadata "total",
// "available", "availableImportant" and "availableOppertunistic" ("-" for a missing amount);
// a failure to read is logged at error "Could not log disk space info" with metadata "error".
// Never fails; formats nothing the logger's level drops. `read` defaults to getDiskSpaceInfo.
void logDiskSpaceInfo(const std::filesystem::path& url, const platform::log::Logger& logger);
void logDiskSpaceInfo(const std::filesystem::path& url, const platform::log::Logger& logger,
                      const DiskSpaceInfoReader& read);

// A byte count for people, in decimal units: "Zero KB", "1 byte", "999 bytes", "2 KB",
// "1.5 MB", "500.11 GB" (KB without fraction digits, MB with one, GB and larger with two,
// trailing zeros dropped; "." as the decimal point).
std::string formatByteCount(std::int64_t bytes);

}  // namespace strovel
