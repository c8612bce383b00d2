/*
 * Exercises Text, fold, Regex and DataDetector through their public interfaces, with non-ASCII
 * input written as UTF-8 byte escapes. Expected ranges are in characters, so the tests also check
 * the conversion from the UTF-16 and byte offsets that lie beneath them. The table-driven tests
 * print the input of a failing case.
 */
#include <platform/text/DataDetector.h>
#include <platform/text/Regex.h>
#include <platform/text/Text.h>

#include <gtest/gtest.h>

using namespace platform::text;

TEST(Text, CountsUserPerceivedCharacters) {
  // "e" with a combining acute, a flag of two regional indicators, a CJK digit and a space.
  const Text t("e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xE4\xB8\x83 9");
  // The characters take 2, 4, 1, 1 and 1 UTF-16 units, and 3, 8, 3, 1 and 1 bytes.
  ASSERT_EQ(t.characterCount(), 5u);
  EXPECT_EQ(t.character(0), "e\xCC\x81");
  // The accented "e" has 2 units and the flag 4, so the CJK digit starts at 6.
  EXPECT_EQ(t.utf16Offset(2), 6u);
  EXPECT_FALSE(t.positionAtUtf16(1).has_value());  // inside the first character
  EXPECT_EQ(t.positionAtUtf8(3), 1u);
  // Byte 4 lies inside the flag, which runs from byte 3 to byte 11.
  EXPECT_FALSE(t.positionAtUtf8(4).has_value());
  EXPECT_TRUE(t.isNumber(2));
  EXPECT_EQ(t.wholeNumberValue(2), 7);
  EXPECT_TRUE(t.isWhitespace(3));
  EXPECT_EQ(t.wholeNumberValue(4), 9);
  EXPECT_FALSE(t.wholeNumberValue(0).has_value());
  const Text arabic("\xD9\xA3");  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(arabic.isNumber(0));
  EXPECT_EQ(arabic.wholeNumberValue(0), 3);
}

TEST(Fold, CaseDiacriticsAndWidth) {
  struct Case {
    const char* in;
    Folding folding;
    const char* out;
  };
  // The flags stand in the order case, diacritics, width, as the first three rows show.
  const Case cases[] = {
      {"Caf\xC3\xA9", {false, true, false}, "Cafe"},
      {"Caf\xC3\xA9", {true, true, true}, "cafe"},
      {"\xEF\xBC\xA1\xEF\xBC\x91", {false, false, true}, "A1"},  // full-width A and 1
      {"\xEF\xBC\xA1\xEF\xBC\x91", {false, false, false}, "\xEF\xBC\xA1\xEF\xBC\x91"},
      {"Stra\xC3\x9F"
       "e",
       {true, false, false},
       "strasse"},
      {"J\xC3\xBCrgen", {false, true, true}, "Jurgen"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold(c.in, c.folding), c.out) << c.in;
}

TEST(Regex, MatchesAsCharacterRangesAndLiteralPatterns) {
  const Regex digits("\\d+");
  const Text t("ab 12 \xC3\xA9 345");
  // "é" takes two bytes but counts as one character, at index 6, so "345" starts at 8.
  const std::vector<CharacterRange> expected{{3, 5}, {8, 11}};
  EXPECT_EQ(digits.matches(t), expected);
  // A match ending inside a character is dropped: "e" of a decomposed "é".
  EXPECT_TRUE(Regex("e").matches(Text("e\xCC\x81")).empty());
  EXPECT_THROW(Regex("(unclosed"), TextError);
  // Characters that mean something to the expression match only as themselves.
  for (const char* literal : {"a(b", "x.y", "p\\E(.*)", "[z]", "c++"}) {
    const Regex exact(literalPattern(literal));
    EXPECT_TRUE(exact.search(Text(std::string("--") + literal + "--"))) << literal;
    // Unescaped, some of these would match here: "x.y" would find "xzy", and "[z]" would find a
    // "z".
    EXPECT_FALSE(exact.search(Text("aXb xzy pE zz c"))) << literal;
  }
  // literalPattern leaves ASCII letters as they are, and the case option still applies to them.
  EXPECT_TRUE(Regex(literalPattern("Acme"), true).search(Text("ACME inc")));
}

TEST(DataDetector, PhonesMailLinksAndAddresses) {
  const DataDetector detector("US");
  struct Case {
    const char* text;
    DetectedItem::Kind kind;
    const char* found;
  };
  const Case cases[] = {
      {"Call (650) 253-0000 today", DetectedItem::Kind::phoneNumber, "(650) 253-0000"},
      {"UK: +44 20 7946 0958", DetectedItem::Kind::phoneNumber, "+44 20 7946 0958"},
      {"write to jane.doe@example.com now", DetectedItem::Kind::link, "jane.doe@example.com"},
      {"mailto:ops@example.org", DetectedItem::Kind::link, "mailto:ops@example.org"},
      {"Ship to 1600 Amphitheatre Parkway, Mountain View, CA 94043 please",
       DetectedItem::Kind::address, "1600 Amphitheatre Parkway, Mountain View, CA 94043"},
      {"at 221 Baker Street today", DetectedItem::Kind::address, "221 Baker Street"},
  };
  for (const Case& c : cases) {
    const Text text(c.text);
    const auto items = detector.detect(text);
    // Stops the test here on a wrong count, since the next lines read items[0]. Exactly one item
    // also means that no part of the text is reported twice.
    ASSERT_EQ(items.size(), 1u) << c.text;
    EXPECT_EQ(items[0].kind, c.kind) << c.text;
    EXPECT_EQ(text.substring(items[0].range), c.found) << c.text;
  }
  const Text mail("x jane@example.com");
  // The url gains a scheme that the text itself does not have.
  EXPECT_EQ(detector.detect(mail)[0].url, "mailto:jane@example.com");
  // Byte offsets after multi-byte characters still land on the right characters.
  const Text accented("T\xC3\xA9l\xC3\xA9phone: (650) 253-0000");
  // The number starts at byte 13 but at character 11, because each "é" takes two bytes.
  const auto items = detector.detect(accented);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(accented.substring(items[0].range), "(650) 253-0000");
  // A short run of digits is not enough to make a phone number or an address.
  EXPECT_TRUE(detector.detect(Text("nothing to see 12 here")).empty());
}
