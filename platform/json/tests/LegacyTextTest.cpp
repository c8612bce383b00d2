// Titles and class names from X properties in STRING and COMPOUND_TEXT, made UTF-8.
#include <gtest/gtest.h>

#include <string>

#include <platform/json/LegacyText.h>

namespace platform::json {
namespace {

struct Case {
  const char* what;
  // std::string with an explicit length lets a row hold NUL bytes, which a C string would end at.
  std::string bytes;
  std::string utf8;
};

TEST(LegacyTextTest, StringPropertiesAreLatin1UnlessTheyAreUtf8) {
  // The choice is made once for the whole property: in the fourth row C3 A9 alone would be valid
  // UTF-8, but the E9 after it makes every byte count as ISO 8859-1.
  const Case cases[] = {
      {"ASCII", "Terminal", "Terminal"},
      {"ISO 8859-1", "Caf\xE9 \xA0\xFF", "Caf\xC3\xA9 \xC2\xA0\xC3\xBF"},
      {"UTF-8 put in a STRING", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"one stray byte makes it all ISO 8859-1", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
      {"NULs of WM_CLASS kept", std::string("xterm\0XTerm\0", 12),
       std::string("xterm\0XTerm\0", 12)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8FromStringProperty(c.bytes), c.utf8) << c.what;
}

TEST(LegacyTextTest, CompoundTextKeepsLatin1AndUtf8AndReplacesOtherSets) {
  const std::string euro = "\xE2\x82\xAC", replacement = "\xEF\xBF\xBD";
  // Characters of sets that are not converted give one U+FFFD each. In the GL row 30 21 and 30 22
  // are two characters, the space passes through, and the lone 30 cut off by the next escape gives
  // one more. In the extended segment 80 85 encodes a length of 0 * 128 + 5, which covers "ab", 02
  // and "cd", so "z" is ordinary text again.
  const Case cases[] = {
      {"initial state", "Caf\xE9\tok", "Caf\xC3\xA9\tok"},
      {"a UTF-8 segment", "\xE9 \x1B%G" + euro + "\x1B%@ \xE9", "\xC3\xA9 " + euro + " \xC3\xA9"},
      {"a UTF-8 segment left open", "a\x1B%G" + euro, "a" + euro},
      {"bad bytes inside a UTF-8 segment", "\x1B%G\xFF" + euro + "\x1B%@", replacement + euro},
      {"a two-byte set in GL, then ASCII again", "\x1B$(B\x30\x21\x30\x22 \x30\x1B(Bab",
       replacement + replacement + " " + replacement + "ab"},
      {"a two-byte set in GR", "\x1B$)A\xB0\xA1\xB0", replacement + replacement},
      {"ISO 8859-2 in GR, then ISO 8859-1 again", "\x1B-B\xE9\x1B-A\xE9", replacement + "\xC3\xA9"},
      {"an extended segment",
       "a\x1B%/1\x80\x85"
       "ab\x02"
       "cd"
       "z",
       "a" + replacement + "z"},
      {"direction sequences dropped",
       "\x9B"
       "1]ab\x9B]",
       "ab"},
      {"C1 controls dropped",
       "a\x85"
       "b",
       "ab"},
      {"a cut escape sequence ends the text", "ab\x1B$(", "ab"},
      {"a cut extended segment ends the text", "ab\x1B%/1\x80", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8FromCompoundText(c.bytes), c.utf8) << c.what;
}

}  // namespace
}  // namespace platform::json
