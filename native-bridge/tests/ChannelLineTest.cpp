#include <native_bridge/ChannelLine.h>
#include <platform/json/Utf8.h>

#include "../src/LineSplitter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace native_bridge {
namespace {

TEST(ChannelLine, ParsesOnlyDecimalChannelsBeforeTheFirstTab) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> channel;
    std::string payload;
  };
  const Case cases[] = {
      {"7\t{}", 7, "{}"},
      {"+7\t{}", 7, "{}"},
      {"-3\t{}", -3, "{}"},
      {"0\t", 0, ""},
      {"12\t{\"a\":\"\t\"}\tmore", 12, "{\"a\":\"\t\"}\tmore"},
      {"9223372036854775807\tx", INT64_MAX, "x"},
      {"-9223372036854775808\tx", INT64_MIN, "x"},
      {"9223372036854775808\tx", std::nullopt, ""},
      {"-9223372036854775809\tx", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"{}", std::nullopt, ""},
      {"\t{}", std::nullopt, ""},
      {" 7\t{}", std::nullopt, ""},
      {"7 \t{}", std::nullopt, ""},
      {"abc\t{}", std::nullopt, ""},
      {"+\t{}", std::nullopt, ""},
      {"-\t{}", std::nullopt, ""},
      {"+-7\t{}", std::nullopt, ""},
      {"0x10\t{}", std::nullopt, ""},
      {"1e3\t{}", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto parsed = ChannelLine::parse(c.line);
    ASSERT_EQ(parsed.has_value(), c.channel.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->channel, *c.channel) << c.line;
    EXPECT_EQ(parsed->payload, c.payload) << c.line;
  }
}

TEST(ChannelLine, QuotesAtMostEightyWholeCharacters) {
  EXPECT_EQ(notAChannelLineMessage(""), "Not a channel line: ");
  EXPECT_EQ(notAChannelLineMessage("abc\t{}"), "Not a channel line: abc\t{}");
  std::string long_(100, 'x');
  EXPECT_EQ(notAChannelLineMessage(long_), "Not a channel line: " + std::string(80, 'x'));
  // 81 two-byte characters: 80 of them, never half of one.
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "\xC3\xA9";
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(notAChannelLineMessage(accents), "Not a channel line: " + expected);
}

TEST(ChannelLine, ReplacesInvalidUtf8) {
  EXPECT_EQ(platform::json::toWellFormedUtf8("plain \xE2\x82\xAC"), "plain \xE2\x82\xAC");
  EXPECT_EQ(platform::json::toWellFormedUtf8("a\xFF"
                                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(platform::json::toWellFormedUtf8("\xC3"), "\xEF\xBF\xBD");  // cut sequence
  EXPECT_EQ(platform::json::toWellFormedUtf8("\xED\xA0\x80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(platform::json::toWellFormedUtf8("\xC0\xAF"),
            "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
}

TEST(LineSplitter, GivesTheSameLinesHoweverTheInputIsCut) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n\r\nb", {"a", "", "", "b"}},  // empty lines, and a last line without an end
      {"a\rb\n\r", {"a\rb", ""}},          // a lone "\r" stays, except at a line's end
      {"1\t\xE2\x82\xAC\n", {"1\t\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) {
    // Every chunk size from one byte (cutting "\r\n" and UTF-8 sequences) to all at once.
    for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk) {
      std::vector<std::string> lines;
      auto collect = [&](std::string_view line) { lines.emplace_back(line); };
      LineSplitter splitter;
      for (std::size_t at = 0; at < c.input.size(); at += chunk) {
        splitter.append(std::string_view(c.input).substr(at, chunk), collect);
      }
      splitter.finish(collect);
      EXPECT_EQ(lines, c.lines) << c.input << " in chunks of " << chunk;
    }
  }
}

TEST(LineSplitter, DropsLinesOverItsLimitWithoutKeepingThem) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // "<dropped>" where a line was dropped
  };
  // Lines of at most 4 bytes, line ends not counted.
  const Case cases[] = {
      {"abcd\nabcde\nxy\n", {"abcd", "<dropped>", "xy"}},
      {"abcd\r\nabcd\r\r\n", {"abcd", "<dropped>"}},
      {"1234567890123\n\nz", {"<dropped>", "", "z"}},
      {"ok\nnever ending", {"ok", "<dropped>"}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk) {
      std::vector<std::string> lines;
      auto collect = [&](std::string_view line) { lines.emplace_back(line); };
      auto dropped = [&] { lines.emplace_back("<dropped>"); };
      LineSplitter splitter(4);
      for (std::size_t at = 0; at < c.input.size(); at += chunk) {
        splitter.append(std::string_view(c.input).substr(at, chunk), collect, dropped);
      }
      splitter.finish(collect, dropped);
      EXPECT_EQ(lines, c.lines) << c.input << " in chunks of " << chunk;
    }
  }
}

}  // namespace
}  // namespace native_bridge
