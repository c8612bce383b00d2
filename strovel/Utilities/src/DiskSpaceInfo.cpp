#include <strovel/Utilities/DiskSpaceInfo.h>

#include <sys/statvfs.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {
namespace {

constexpr std::string_view kDiskSpaceInfoSource = "DiskSpaceInfo";

// blocks × blockSize, or none when the product does not fit in 64 signed bits.
std::optional<std::int64_t> bytes(std::uint64_t blocks, std::uint64_t blockSize) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (blockSize != 0 && blocks > kMax / blockSize) return std::nullopt;
  return static_cast<std::int64_t>(blocks * blockSize);
}

std::string fileURL(const std::filesystem::path& path) {
  return "file://" + std::filesystem::absolute(path).lexically_normal().string();
}

std::string amountText(const std::optional<std::int64_t>& amount) {
  return amount ? formatByteCount(*amount) : "-";
}

std::string countText(const std::optional<std::int64_t>& amount) {
  return amount ? std::to_string(*amount) : "-";
}

}  // namespace

DiskSpaceInfo DiskSpaceInfo::make(std::optional<std::int64_t> total,
                                  std::optional<std::int64_t> available,
                                  std::optional<std::int64_t> availableImportant,
                                  std::optional<std::int64_t> availableOpportunistic) {
  if (!total || !available) {
    throw StrovelError(StrovelError::ErrorType::internalError, "Can't access disk space info");
  }
  return DiskSpaceInfo{*total, *available, availableImportant, availableOpportunistic};
}

DiskSpaceInfo getDiskSpaceInfo(const std::filesystem::path& url) {
  struct statvfs volume {};
  if (statvfs(url.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "Reading the disk space of " + url.string());
  }
  const std::uint64_t blockSize = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> available;
  if (blockSize != 0) {
    total = bytes(volume.f_blocks, blockSize);
    available = bytes(volume.f_bavail, blockSize);
  }
  // Linux volumes know no purgeable space, so they give neither of the other two figures.
  return DiskSpaceInfo::make(total, available, std::nullopt, std::nullopt);
}

void logDiskSpaceInfo(const std::filesystem::path& url, const platform::log::Logger& logger) {
  logDiskSpaceInfo(url, logger, getDiskSpaceInfo);
}

void logDiskSpaceInfo(const std::filesystem::path& url, const platform::log::Logger& logger,
                      const DiskSpaceInfoReader& read) {
  using platform::log::LogLevel;
  DiskSpaceInfo info;
  try {
    info = read(url);
  } catch (...) {
    if (logger.isEnabled(LogLevel::error)) {
      logger.error("Could not log disk space info",
                   {{"error", Globals::describe(std::current_exception())}}, kDiskSpaceInfoSource);
    }
    return;
  }
  if (!logger.isEnabled(LogLevel::info)) return;
  logger.info("Current disk space update " + fileURL(url) + ", total: " +
                  formatByteCount(info.total) + ", available: " + formatByteCount(info.available) +
                  ", availableForImportantUsage: " + amountText(info.availableImportant) +
                  ", availableForOpportunisticUsage: " + amountText(info.availableOpportunistic),
              {{"total", std::to_string(info.total)},
               {"available", std::to_string(info.available)},
               {"availableImportant", countText(info.availableImportant)},
               {"availableOppertunistic", countText(info.availableOpportunistic)}},
              kDiskSpaceInfoSource);
}

std::string formatByteCount(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  // The magnitude as a double is exact enough: at most two fraction digits are shown.
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return sign + std::to_string(static_cast<std::int64_t>(magnitude)) +
           (magnitude == 1 ? " byte" : " bytes");
  }
  struct Unit {
    const char* name;
    int fractionDigits;
  };
  static constexpr std::array<Unit, 8> kUnits{
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}, {"ZB", 2}, {"YB", 2}}};
  std::size_t unit = 0;
  double value = magnitude / 1000;
  while (value >= 1000 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  auto render = [](double v, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    std::string text(buffer);
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return text;
  };
  std::string text = render(value, kUnits[unit].fractionDigits);
  // 999,999 bytes rounds to "1000 KB": show it in the next unit instead.
  if (text == "1000" && unit + 1 < kUnits.size()) {
    ++unit;
    text = render(value / 1000, kUnits[unit].fractionDigits);
  }
  return sign + text + " " + kUnits[unit].name;
}

}  // namespace strovel
