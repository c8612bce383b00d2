/*
 * Tests the utilities that ask the system about itself: the model identifier, disk space and its
 * log lines, byte count texts, and the capture helpers. Files made in a temporary folder stand in
 * for the firmware's product name, and a reader function passed to logDiskSpaceInfo supplies fixed
 * amounts or failures. Log output is caught by a handler that appends to a shared sink, which the
 * test reads after the logger is gone. A few tests use the real volume or machine and therefore
 * check relations instead of exact amounts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <platform/log/LogHandler.h>
#include <platform/log/Logger.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/CaptureUtilities.h>
#include <strovel/Utilities/DiskSpaceInfo.h>
#include <strovel/Utilities/ModelIdentifier.h>

#include "TestSupport.h"

namespace strovel {
namespace {

using platform::log::LogLevel;
using platform::log::Metadata;

// Owns copies of its text, because the string views given to a handler need not outlive the log
// call.
struct Record {
  LogLevel level;
  std::string source;
  std::string message;
  Metadata metadata;
};

// Stores each record instead of printing it. The records live in a sink held by shared pointer, so
// they survive the handler and are common to its clones. The handler does not filter by level
// itself; it reports its level through logLevel.
class KeepingHandler : public platform::log::LogHandler {
 public:
  struct Sink {
    // Guards records, for both the appending handler and the reading test.
    std::mutex mutex;
    std::vector<Record> records;
  };
  KeepingHandler(std::shared_ptr<Sink> sink, LogLevel level)
      : sink_(std::move(sink)), level_(level) {}

  void log(LogLevel level, std::string_view message, const Metadata* metadata,
           std::string_view source, std::string_view, std::string_view, unsigned) override {
    std::lock_guard lock(sink_->mutex);
    // A call without metadata is stored with an empty map, so tests can look into it without a
    // null check. The handler's own metadata is not merged in.
    sink_->records.push_back(
        {level, std::string(source), std::string(message), metadata ? *metadata : Metadata{}});
  }
  LogLevel logLevel() const override { return level_; }
  void setLogLevel(LogLevel level) override { level_ = level; }
  const Metadata& metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override { metadata_ = std::move(metadata); }
  // The clone shares the sink but has its own level and metadata, so changing those on one copy
  // leaves the other alone while both still write to the same list.
  std::unique_ptr<LogHandler> clone() const override {
    auto copy = std::make_unique<KeepingHandler>(sink_, level_);
    copy->metadata_ = metadata_;
    return copy;
  }

 private:
  std::shared_ptr<Sink> sink_;
  LogLevel level_;
  Metadata metadata_;
};

// Keeps the sink alive on its own, so a temporary logger can be handed to the code under test and
// the records read afterwards.
struct Capture {
  std::shared_ptr<KeepingHandler::Sink> sink = std::make_shared<KeepingHandler::Sink>();
  platform::log::Logger logger(LogLevel level) const {
    return platform::log::Logger("Test", std::make_unique<KeepingHandler>(sink, level));
  }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<Record> records() const {
    std::lock_guard lock(sink->mutex);
    return sink->records;
  }
};

// --- model identifier ---

TEST(ModelIdentifierTest, TextIsTrimmedOfControlCharacters) {
  struct Case {
    std::string contents;
    std::optional<std::string> expected;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes in the contents, as a plain literal would end at the first
  // one. The table also separates two outcomes: text that trims to nothing gives an empty string,
  // while malformed UTF-8 gives no value at all.
  const std::vector<Case> cases{
      {"MacBookPro18,3\0"s, "MacBookPro18,3"},
      {"ThinkPad X1 Carbon Gen 9\n", "ThinkPad X1 Carbon Gen 9"},
      {"\t Padded name \r\n", " Padded name "},  // spaces are no control characters
      {"Z\xC3\xA9nBook 14\n", "Z\xC3\xA9nBook 14"},
      {"\xEF\xBB\xBFWith mark\n", "With mark"},  // a leading byte-order mark is a format character
      {"A\0B\n"s, "A\0B"s},                      // only the ends are trimmed
      {"", ""},
      {"\n\0"s, ""},
      {"\xFF\xFEname\n", std::nullopt},  // not UTF-8
      {"\xC0\xAF\n", std::nullopt},      // overlong
      {"\xED\xA0\x80\n", std::nullopt},  // surrogate
      {"name\xE2\x82", std::nullopt},    // cut off inside a character
  };
  testing::TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto file = dir / ("product_name" + std::to_string(i));
    // Written in binary so that the line ends and invalid bytes reach the file exactly as listed.
    std::ofstream(file, std::ios::binary) << cases[i].contents;
    EXPECT_EQ(getModelIdentifier(file), cases[i].expected) << "case " << i;
  }
}

TEST(ModelIdentifierTest, NoReadableFileGivesNone) {
  testing::TempDir dir;
  EXPECT_EQ(getModelIdentifier(dir / "missing"), std::nullopt);
  EXPECT_EQ(getModelIdentifier(dir.path()), std::nullopt);  // a folder
  EXPECT_EQ(getModelIdentifier(""), std::nullopt);
  EXPECT_EQ(getModelIdentifier("/dev/zero"), std::nullopt);  // endless
  // More than sysfs ever gives for a value.
  std::ofstream(dir / "long") << std::string(4097, 'M');
  // Together with the next check this pins the limit: 4097 bytes are refused outright, not cut
  // short, and 4096 are still accepted.
  EXPECT_EQ(getModelIdentifier(dir / "long"), std::nullopt);
  std::ofstream(dir / "page") << std::string(4096, 'M');
  EXPECT_EQ(getModelIdentifier(dir / "page"), std::string(4096, 'M'));
  // A FIFO nobody writes is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // the test here.
  EXPECT_EQ(getModelIdentifier(dir / "fifo"), std::nullopt);
}

TEST(ModelIdentifierTest, DefaultReadsTheFirmwareProductName) {
  // Not every machine has the firmware entry, so both situations are accepted. Where the file
  // exists, the call without arguments must agree with the explicit path.
  if (!std::filesystem::exists(kProductNamePath)) {
    EXPECT_EQ(getModelIdentifier(), std::nullopt);
  } else {
    EXPECT_EQ(getModelIdentifier(), getModelIdentifier(kProductNamePath));
  }
}

// --- disk space ---

TEST(DiskSpaceInfoTest, MissingTotalOrAvailableIsAnInternalError) {
  struct Case {
    std::optional<std::int64_t> total, available;
  };
  // Each of the two values is left out alone, then both together. The last two arguments are
  // present throughout, so they cannot be what causes or prevents the error.
  for (const Case& c : std::vector<Case>{{std::nullopt, 5}, {5, std::nullopt}, {{}, {}}}) {
    try {
      DiskSpaceInfo::make(c.total, c.available, 1, 2);
      ADD_FAILURE() << "no error";
    } catch (const StrovelError& error) {
      EXPECT_EQ(error.type(), StrovelError::ErrorType::internalError);
      EXPECT_EQ(error.message(), "Can't access disk space info");
      EXPECT_EQ(error.errorTitle(), "internalError: Can't access disk space info");
      EXPECT_EQ(error.permission(), std::nullopt);
      EXPECT_EQ(error.userMessage(), std::nullopt);
    }
  }
  // An available amount of 0 is a valid reading and not a missing one, and an absent third value
  // is passed on without an error.
  EXPECT_EQ(DiskSpaceInfo::make(10, 0, std::nullopt, 3),
            (DiskSpaceInfo{10, 0, std::nullopt, std::int64_t{3}}));
}

TEST(DiskSpaceInfoTest, ReadsTheVolumeOfAFileOrFolder) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  const DiskSpaceInfo ofFolder = getDiskSpaceInfo(dir.path());
  const DiskSpaceInfo ofFile = getDiskSpaceInfo(dir / "file");
  EXPECT_GT(ofFolder.total, 0);
  EXPECT_GE(ofFolder.available, 0);
  EXPECT_LE(ofFolder.available, ofFolder.total);
  // Only the totals are compared: other processes may change the free space between the two calls.
  EXPECT_EQ(ofFile.total, ofFolder.total);  // same volume
  // The system reader leaves both of these amounts unset, which the log shows as "-".
  EXPECT_EQ(ofFolder.availableImportant, std::nullopt);
  EXPECT_EQ(ofFolder.availableOpportunistic, std::nullopt);
}

TEST(DiskSpaceInfoTest, UnreadablePathFailsWithTheSystemError) {
  testing::TempDir dir;
  try {
    // The parent folder is missing as well, and the error must still carry ENOENT and name the
    // path that was asked for.
    getDiskSpaceInfo(dir / "missing" / "deeper");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("missing/deeper"), std::string::npos) << error.what();
  }
}

TEST(DiskSpaceInfoTest, LogsAmountsInTextAndPlainCountsInMetadata) {
  struct Case {
    DiskSpaceInfo info;
    std::string amounts;
    Metadata metadata;
  };
  // The message rounds for people while the metadata keeps exact counts: 500107862016 bytes read
  // as 500.11 GB and 130000000000 as 130 GB without trailing zeros. A present zero gives "Zero KB"
  // and "0", an absent value "-" in both places.
  const std::vector<Case> cases{
      {{500107862016, 123456789012, std::int64_t{130000000000}, std::int64_t{0}},
       ", total: 500.11 GB, available: 123.46 GB, availableForImportantUsage: 130 GB, "
       "availableForOpportunisticUsage: Zero KB",
       {{"total", "500107862016"},
        {"available", "123456789012"},
        {"availableImportant", "130000000000"},
        {"availableOppertunistic", "0"}}},
      {{1000000, 1, std::nullopt, std::nullopt},
       ", total: 1 MB, available: 1 byte, availableForImportantUsage: -, "
       "availableForOpportunisticUsage: -",
       {{"total", "1000000"},
        {"available", "1"},
        {"availableImportant", "-"},
        {"availableOppertunistic", "-"}}},
  };
  for (const auto& c : cases) {
    Capture capture;
    // The reader ignores its path and returns the fixed case, so the amounts do not depend on the
    // disk of the machine.
    logDiskSpaceInfo("/data/recordings", capture.logger(LogLevel::info),
                     [&](const std::filesystem::path&) { return c.info; });
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].source, "DiskSpaceInfo");
    EXPECT_EQ(records[0].message, "Current disk space update file:///data/recordings" + c.amounts);
    EXPECT_EQ(records[0].metadata, c.metadata);
  }
}

TEST(DiskSpaceInfoTest, FailureIsLoggedAtErrorAndNotThrown) {
  Capture capture;
  // The exception starts inside the reader. It must end as one error record, with its text under
  // the "error" key, and must not reach the caller.
  logDiskSpaceInfo("/x", capture.logger(LogLevel::trace), [](const std::filesystem::path&) {
    return DiskSpaceInfo::make(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  });
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::error);
  EXPECT_EQ(records[0].source, "DiskSpaceInfo");
  EXPECT_EQ(records[0].message, "Could not log disk space info");
  ASSERT_EQ(records[0].metadata.count("error"), 1u);
  EXPECT_NE(records[0].metadata.at("error").string().find("Can't access disk space info"),
            std::string::npos)
      << records[0].metadata.at("error").string();
}

TEST(DiskSpaceInfoTest, LoggerLevelDecidesWhatIsLogged) {
  struct Case {
    LogLevel level;
    std::size_t successRecords;
    std::size_t failureRecords;
  };
  // Success is logged at info and failure at error. A logger at notice therefore drops the first
  // and keeps the second, and one at critical drops both.
  const std::vector<Case> cases{{LogLevel::info, 1, 1},
                                {LogLevel::notice, 0, 1},
                                {LogLevel::error, 0, 1},
                                {LogLevel::critical, 0, 0}};
  for (const auto& c : cases) {
    Capture success;
    logDiskSpaceInfo("/x", success.logger(c.level), [](const std::filesystem::path&) {
      return DiskSpaceInfo{1, 1, {}, {}};
    });
    EXPECT_EQ(success.records().size(), c.successRecords) << logLevelName(c.level);
    Capture failure;
    logDiskSpaceInfo("/x", failure.logger(c.level),
                     [](const std::filesystem::path&) -> DiskSpaceInfo {
                       throw std::system_error(EIO, std::generic_category(), "read");
                     });
    EXPECT_EQ(failure.records().size(), c.failureRecords) << logLevelName(c.level);
  }
}

TEST(DiskSpaceInfoTest, RealVolumeAndMissingPathThroughTheDefaultReader) {
  testing::TempDir dir;
  Capture capture;
  // Each call gets its own logger, but both write to the one sink, so the records come back in
  // call order.
  logDiskSpaceInfo(dir.path(), capture.logger(LogLevel::trace));
  logDiskSpaceInfo(dir / "missing", capture.logger(LogLevel::trace));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::info);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check. The amounts after it vary by machine.
  EXPECT_EQ(records[0].message.rfind(
                "Current disk space update file://" + dir.path().string() + ", total: ", 0),
            0u)
      << records[0].message;
  EXPECT_EQ(records[0].metadata.at("availableImportant").string(), "-");
  EXPECT_EQ(records[1].level, LogLevel::error);
  EXPECT_NE(records[1].metadata.at("error").string().find("missing"), std::string::npos);
}

TEST(FormatByteCountTest, DecimalUnitsWithMagnitudeDependentDigits) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Units step by 1000 and the digits grow with the unit: none for KB, one for MB, two from GB on.
  // So 1501 gives 2 KB, 123456789 gives 123.5 MB and 1234567890 gives 1.23 GB. Trailing zeros are
  // dropped, and a negative count keeps its sign, -2048 giving -2 KB.
  const std::vector<Case> cases{
      {0, "Zero KB"},          {1, "1 byte"},
      {2, "2 bytes"},          {999, "999 bytes"},
      {1000, "1 KB"},          {1499, "1 KB"},
      {1501, "2 KB"},          {999499, "999 KB"},
      {999999, "1 MB"},  // would round to 1000 KB
      {1500000, "1.5 MB"},     {123456789, "123.5 MB"},
      {999999999, "1 GB"},     {1000000000, "1 GB"},
      {1234567890, "1.23 GB"}, {500107862016, "500.11 GB"},
      {2000000000000, "2 TB"}, {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {-2048, "-2 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

// --- capture utilities ---

TEST(CaptureUtilitiesTest, NoDeviceIsCutOffByALid) {
  // This form takes just the id, without a model or camera list, and answers false even for the
  // built-in microphone. The empty and lower-case ids show that odd input is no error.
  for (const char* id : {"BuiltInMicrophoneDevice", "alsa_input.pci-0000_00_1f.3.analog-stereo", "",
                         "builtinmicrophonedevice"}) {
    EXPECT_FALSE(isLidClosed(id)) << id;
  }
}

TEST(CaptureUtilitiesTest, EnableDALSucceedsAndItsErrorNamesTheStatus) {
  EXPECT_NO_THROW(enableDAL());
  struct Case {
    std::int32_t status;
    const char* text;
  };
  // The smallest 32-bit value is included because its magnitude has no positive counterpart in
  // that type, so negating it to print the digits would overflow.
  for (const Case& c : std::vector<Case>{
           {0, "EnableDALError: 0"},
           {-50, "EnableDALError: -50"},
           {1852797029, "EnableDALError: 1852797029"},
           {std::numeric_limits<std::int32_t>::min(), "EnableDALError: -2147483648"}}) {
    const EnableDALError error(c.status);
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.errorDescription(), c.text);
    EXPECT_STREQ(error.what(), c.text);
  }
}

TEST(CaptureUtilitiesTest, GPUUsageIsUnavailable) { EXPECT_EQ(fetchGPUUsage(), std::nullopt); }

TEST(CaptureUtilitiesTest, GPUUsageSummaryKeepsTheThreeUtilisationsInKeyOrder) {
  struct Case {
    std::map<std::string, std::string> statistics;
    std::string expected;
  };
  // The map sorts its keys, so the output order does not depend on the order of insertion. Keys
  // must match in full: "Device Utilization" without the percent sign is left out, and with no
  // match the summary is empty.
  const std::vector<Case> cases{
      {{{"Tiler Utilization %", "3"},
        {"Alloc system memory", "123456"},
        {"Renderer Utilization %", "17"},
        {"Device Utilization %", "20"}},
       "Device Utilization %: 20, Renderer Utilization %: 17, Tiler Utilization %: 3"},
      {{{"Tiler Utilization %", "0"}, {"Device Utilization %", "100"}},
       "Device Utilization %: 100, Tiler Utilization %: 0"},
      {{{"In use system memory", "1"}, {"Device Utilization", "5"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gpuUsageSummary(c.statistics), c.expected);
}

}  // namespace
}  // namespace strovel
