#include <native_bridge_node/Utf8Text.h>

#include <gtest/gtest.h>

namespace {

using native_bridge_node::isAsciiText;
using native_bridge_node::utf8Text;

TEST(Utf8Text, ReplacesEachIllFormedPieceWithOneReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"{\"t\":\"log\"}", "{\"t\":\"log\"}"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // well-formed stays
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"a\xE2\x82"
       "b",
       "a" + fffd + "b"},             // a cut three-byte sequence
      {"\xC0\xAF", fffd},             // overlong "/"
      {"\xED\xA0\x80x", fffd + "x"},  // a surrogate
      {"\x80", fffd},                 // a stray continuation byte
      {"ok\xC3", "ok" + fffd},        // cut at the end
      {std::string("n\0l", 3), std::string("n\0l", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Text(c.in), c.out) << c.in;
    EXPECT_EQ(utf8Text(std::string(c.in)), c.out) << c.in << " (moved in)";
  }
}

TEST(Utf8Text, KeepsTheBufferOfWellFormedTextMovedIn) {
  std::string line =
      "{\"t\":\"result\",\"id\":1,\"value\":\"caf\xC3\xA9, long enough to be on the heap\"}";
  const char* buffer = line.data();
  std::string out = utf8Text(std::move(line));
  EXPECT_EQ(out.data(), buffer);
}

TEST(Utf8Text, TellsPlainAsciiFromAnyTextWithAHighByte) {
  EXPECT_TRUE(isAsciiText(""));
  EXPECT_TRUE(isAsciiText(std::string("{\"t\":\"result\",\"id\":12,\"value\":null}\0\x7F", 37)));
  // A byte of 0x80 or above at every place in and after the eight-byte words, and in the last.
  const std::string plain(27, 'a');
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (const char high : {'\x80', '\xC3', '\xFF'}) {
      std::string text = plain;
      text[at] = high;
      EXPECT_FALSE(isAsciiText(text)) << "at " << at;
    }
  }
  EXPECT_FALSE(isAsciiText("caf\xC3\xA9"));
}

}  // namespace
