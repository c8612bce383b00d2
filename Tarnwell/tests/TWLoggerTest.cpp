#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <Tarnwell/Logger.h>
#include <Tarnwell/TWError.h>
#include <Tarnwell/TWLogger.h>
#include <platform/json/Encoder.h>

namespace tarnwell {
namespace {

using Messages = std::vector<TWLogger::LogMessage>;

TEST(TWLoggerTest, WithoutHandlerNothingIsEvaluated) {
  TWLogger twLogger;
  Logger logger(&twLogger, "Cat");
  bool evaluated = false;
  logger.warning([&] {
    evaluated = true;
    return std::string("m");
  });
  EXPECT_FALSE(evaluated);
  // Filtered by level: not evaluated even with a handler.
  auto registration = twLogger.addLogHandler(TWLogger::HandlerMode::realtime, [](const auto&) {});
  logger.debug([&] {
    evaluated = true;
    return std::string("m");
  });
  EXPECT_FALSE(evaluated);
}

TEST(TWLoggerTest, KitAndCategoryThresholds) {
  TWLogger twLogger;
  Messages got;
  auto registration = twLogger.addLogHandler(
      TWLogger::HandlerMode::realtime, [&](const TWLogger::LogMessage& m) { got.push_back(m); });
  Logger a(&twLogger, "A");
  Logger b(&twLogger, "B");
  a.debug("a debug dropped");
  a.warning("a warning");
  twLogger.setLogLevel(TWLogLevel::trace, "A");
  a.trace("a trace");
  b.trace("b trace dropped");
  b.info("b info");
  twLogger.setLogLevel(std::nullopt, "A");
  a.trace("a trace dropped");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, "a warning");
  EXPECT_EQ(got[1].message, "a trace");
  EXPECT_EQ(got[2].message, "b info");
}

TEST(TWLoggerTest, HandlersLiveAsLongAsTheirRegistration) {
  TWLogger twLogger;
  Logger logger(&twLogger, "C");
  int first = 0, second = 0, kept = 0;
  auto registration =
      twLogger.addLogHandler(TWLogger::HandlerMode::realtime, [&](const auto&) { ++kept; });
  twLogger.setLogHandler(TWLogger::HandlerMode::realtime, [&](const auto&) { ++first; });
  logger.info("one");
  twLogger.setLogHandler(TWLogger::HandlerMode::realtime, [&](const auto&) { ++second; });
  logger.info("two");
  registration.reset();
  logger.info("three");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(kept, 2);
}

TEST(TWLoggerTest, NonBlockingHandlersGetEveryMessageInOrder) {
  TWLogger twLogger;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto registration =
      twLogger.addLogHandler(TWLogger::HandlerMode::nonblocking, [&](const auto& m) {
        std::lock_guard lock(mutex);
        got.push_back(m.message);
        cv.notify_all();
      });
  Logger logger(&twLogger, "N");
  for (int i = 0; i < 100; ++i) logger.info(std::to_string(i));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

TEST(TWLoggerTest, CallMetadataWinsOverLoggerMetadata) {
  TWLogger twLogger;
  Messages got;
  auto registration = twLogger.addLogHandler(
      TWLogger::HandlerMode::realtime, [&](const TWLogger::LogMessage& m) { got.push_back(m); });
  Logger base(&twLogger, "Base", {{"k", "logger"}, {"only", "base"}});
  Logger derived = base.with("FrameRepeater<CapturedFrame>", "r1", {{"extra", "x"}});
  EXPECT_EQ(derived.category(), "FrameRepeater<CapturedFrame>");
  derived.info("m", {{"k", "call"}});
  ASSERT_EQ(got.size(), 1u);
  TWLogger::StringMap expected{
      {"k", "call"}, {"only", "base"}, {"extra", "x"}, {"FrameRepeater<CapturedFrame>", "r1"}};
  EXPECT_EQ(got[0].metadata, expected);
  EXPECT_EQ(got[0].category, "FrameRepeater<CapturedFrame>");
}

TEST(TWLoggerTest, CategoryFromFileID) {
  struct Case {
    const char* fileID;
    const char* category;
  } cases[] = {{"Tarnwell/FrameRepeater.swift", "FrameRepeater"},
               {"/work/main/Tarnwell/src/AudioGapFiller.cpp", "AudioGapFiller"},
               {"Other/Thing.cpp", "Other/Thing"},
               {"Plain", "Plain"},
               {"Tarnwell/AudioStretch.cpp", "AudioStretch"},
               {"AudioStretch.cpp", "AudioStretch"},
               {"Tarnwell/AudioStretch", "AudioStretch"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Logger::fromFileID(c.fileID).category(), c.category) << c.fileID;
  }
  auto withId = Logger::fromFileID("Tarnwell/FrameRepeater.cpp", "id7");
  EXPECT_EQ(withId.metadata().at("FrameRepeater"), "id7");
  auto gapFiller = Logger::fromFileID("Tarnwell/AudioGapFiller.cpp", "x");
  EXPECT_EQ(gapFiller.metadata().at("AudioGapFiller"), "x");
  EXPECT_EQ(gapFiller.with("AudioStretch").category(), "AudioStretch");
}

TEST(TWLoggerTest, BelowTheCategoryLevelNothingIsEvaluated) {
  TWLogger twLogger;
  twLogger.setLogLevel(TWLogLevel::trace);
  twLogger.setLogLevel(TWLogLevel::warning, "AudioStretch");
  Messages got;
  auto registration = twLogger.addLogHandler(
      TWLogger::HandlerMode::realtime, [&](const TWLogger::LogMessage& m) { got.push_back(m); });
  Logger logger(&twLogger, "AudioStretch");
  bool evaluated = false;
  logger.info([&] {
    evaluated = true;
    return std::string("m");
  });
  EXPECT_FALSE(evaluated);
  EXPECT_TRUE(got.empty());
  Logger(&twLogger, "Other").info("other categories keep the kit's level");
  ASSERT_EQ(got.size(), 1u);
}

TEST(TWLoggerTest, MessageDescription) {
  // TZ=Europe/Berlin comes from the test's environment: 1 March 2024 is winter time, +0100.
  TWLogger::LogMessage m;
  m.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709301600042));
  m.level = TWLogLevel::warning;
  m.category = "FrameRepeater";
  m.message = "Slow";
  m.metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(m.description(), "2024-03-01T15:00:00.042+0100 warning [FrameRepeater] Slow a=1 b=2");
  m.metadata.clear();
  EXPECT_EQ(m.description(), "2024-03-01T15:00:00.042+0100 warning [FrameRepeater] Slow ");
}

TEST(TWLogLevelTest, RawValuesAndOrder) {
  EXPECT_LT(TWLogLevel::info, TWLogLevel::warning);
  EXPECT_EQ(twLogLevelFromRawValue("warning"), TWLogLevel::warning);
  EXPECT_FALSE(twLogLevelFromRawValue("notice").has_value());
  EXPECT_EQ(platform::json::toJSON(std::vector<TWLogLevel>{TWLogLevel::trace}), R"(["trace"])");
  EXPECT_THROW(platform::json::fromJSON<TWLogLevel>(R"("notice")"), platform::json::Error);
}

TEST(TWErrorTest, GroupsAndJSON) {
  TWError e = TWError::internalError("Audio engine failed to render offline.");
  EXPECT_EQ(e.errorGroup(), "internalError: Audio engine failed to render offline.");
  EXPECT_EQ(e.debugDescription(), "Audio engine failed to render offline.");
  EXPECT_EQ(platform::json::toJSON(TWError::badOperation("x")),
            R"({"errorGroup":"badOperation: x","debugDescription":"x"})");
  TWError withUser("g", "d", "u");
  EXPECT_EQ(platform::json::fromJSON<TWError>(platform::json::toJSON(withUser)), withUser);
  EXPECT_THROW(platform::json::fromJSON<TWError>(R"({"errorGroup":"g"})"), platform::json::Error);
}

}  // namespace
}  // namespace tarnwell
