/*
 * Checks level names, record filtering, source derivation, fan-out to several handlers and
 * metadata text. The logging tests give a Logger one or more RecordingHandlers and keep their own
 * pointer to the record list, so they can inspect what arrived after the handler has been moved
 * into the logger.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/log/MultiplexLogHandler.h>

namespace platform::log {
namespace {

// Owns copies of the text and metadata, since log() receives them as views and a pointer that need
// not outlive the call.
struct Record {
  LogLevel level;
  std::string message;
  Metadata metadata;
  std::string source;
};

// Keeps records in a list shared by all its clones.
class RecordingHandler : public LogHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<std::vector<Record>> records,
                            LogLevel level = LogLevel::info)
      : records_(std::move(records)), level_(level) {}
  void log(LogLevel level, std::string_view message, const Metadata* metadata,
           std::string_view source, std::string_view, std::string_view, unsigned) override {
    // Starts from the handler's own metadata; a record's value then replaces it on an equal key.
    Metadata merged = metadata_;
    if (metadata) {
      for (const auto& [k, v] : *metadata) merged.insert_or_assign(k, v);
    }
    records_->push_back({level, std::string(message), merged, std::string(source)});
  }
  LogLevel logLevel() const override { return level_; }
  void setLogLevel(LogLevel level) override { level_ = level; }
  const Metadata& metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override { metadata_ = std::move(metadata); }
  std::unique_ptr<LogHandler> clone() const override {
    // The copy shares the record list through the shared_ptr but has its own level and metadata,
    // so a test sees the records of a logger and its copies in one sequence.
    return std::make_unique<RecordingHandler>(*this);
  }

 private:
  std::shared_ptr<std::vector<Record>> records_;
  LogLevel level_;
  Metadata metadata_;
};

TEST(LogLevelTest, NamesRoundTripAndRefuseOthers) {
  for (LogLevel level : kAllLogLevels) EXPECT_EQ(logLevelNamed(logLevelName(level)), level);
  // Matching is exact: case, abbreviations and a trailing space all count.
  for (const char* bad : {"verbose", "Info", "warn", "", "INFO", "notice "}) {
    EXPECT_FALSE(logLevelNamed(bad).has_value()) << bad;
  }
}

TEST(LoggerTest, DropsRecordsBelowTheLevelAndCopiesAreIndependent) {
  auto records = std::make_shared<std::vector<Record>>();
  Logger logger("L", std::make_unique<RecordingHandler>(records));
  logger.debug("dropped");
  logger.info("kept", {{"a", "1"}}, "Src");
  // Clones the handler, so the level and metadata set on the copy below must not show up in
  // logger.
  Logger copy = logger;
  copy.setLogLevel(LogLevel::trace);
  copy.setMetadataValue("k", MetadataValue("v"));
  copy.trace("from copy");
  logger.trace("still dropped");
  logger.info("no k");
  // Three records: "kept", "from copy" and "no k". An assertion rather than an expectation,
  // because the lines below index into the list.
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].message, "kept");
  EXPECT_EQ((*records)[0].source, "Src");
  EXPECT_EQ((*records)[1].message, "from copy");
  EXPECT_EQ((*records)[1].metadata.at("k").string(), "v");
  EXPECT_FALSE((*records)[2].metadata.contains("k"));
  EXPECT_EQ(logger.logLevel(), LogLevel::info);
}

TEST(LoggerTest, EmptySourceComesFromTheCallingFilesFolder) {
  auto records = std::make_shared<std::vector<Record>>();
  Logger logger("L", std::make_unique<RecordingHandler>(records));
  logger.info("m");
  ASSERT_EQ(records->size(), 1u);
  // Expects the folder holding this test. The path the compiler records needs another slash before
  // that folder, as a bare "tests/LoggerTest.cpp" would give "n/a".
  EXPECT_EQ(records->front().source, "tests");
}

TEST(LoggerTest, SourceFromFilePath) {
  // The folder name must lie between two slashes. In "/a/strovel/main.cpp" they are at 2 and 10,
  // giving the 7 characters from index 3; "strovel/main.cpp" has only one, and "a//b" has nothing
  // between its two.
  struct Case {
    const char* path;
    const char* source;
  } cases[] = {{"strovel/main.cpp", "n/a"}, {"/a/strovel/main.cpp", "strovel"},
               {"x/y/z.cpp", "y"},          {"main.cpp", "n/a"},
               {"/main.cpp", "n/a"},        {"a//b", ""}};
  for (const auto& c : cases) EXPECT_EQ(sourceFromFilePath(c.path), c.source) << c.path;
}

TEST(MultiplexLogHandlerTest, LevelIsTheLowestAndRecordsReachEachMemberByItsLevel) {
  auto a = std::make_shared<std::vector<Record>>();
  auto b = std::make_shared<std::vector<Record>>();
  std::vector<std::unique_ptr<LogHandler>> members;
  members.push_back(std::make_unique<RecordingHandler>(a, LogLevel::warning));
  members.push_back(std::make_unique<RecordingHandler>(b, LogLevel::debug));
  Logger logger("L", std::make_unique<MultiplexLogHandler>(std::move(members)));
  EXPECT_EQ(logger.logLevel(), LogLevel::debug);
  // Passes the logger's check at debug, then is refused by the first member, whose level is
  // warning.
  logger.info("only b");
  logger.error("both");
  EXPECT_EQ(a->size(), 1u);
  EXPECT_EQ(b->size(), 2u);

  // Raises one member from debug and lowers the other from warning, so info now stops at the
  // logger and notice reaches both: the counts go from 1 and 2 to 2 and 3.
  logger.setLogLevel(LogLevel::notice);
  logger.setMetadataValue("id", MetadataValue("x"));
  logger.info("nobody");
  logger.notice("both again");
  EXPECT_EQ(a->size(), 2u);
  EXPECT_EQ(b->size(), 3u);
  EXPECT_EQ(a->back().metadata.at("id").string(), "x");
  EXPECT_EQ(logger.metadataValue("id")->string(), "x");
  // An empty optional erases the key in both members; were it left in either, the lookup below
  // would still find it.
  logger.setMetadataValue("id", std::nullopt);
  EXPECT_FALSE(logger.metadataValue("id").has_value());
}

TEST(MetadataValueTest, Descriptions) {
  EXPECT_EQ(MetadataValue("a b\n\"c\"").description(), "a b\n\"c\"");
  EXPECT_EQ(MetadataValue(MetadataValue::List{"1", "2"}).description(), "[1, 2]");
  // Given in the order b, a to show that the output follows key order.
  EXPECT_EQ(MetadataValue(MetadataValue::Map{{"b", "2"}, {"a", "1"}}).description(),
            "[a: 1, b: 2]");
}

}  // namespace
}  // namespace platform::log
