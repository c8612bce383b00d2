#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/SensitivePatterns.h>
#include <halvard/sensitive_data/TextReading.h>

#include <gtest/gtest.h>

using namespace halvard::sensitive_data;
using platform::text::Text;

namespace {

using Found = std::vector<std::pair<std::string, std::string>>;  // kind, matched text

Found found(const std::string& line) {
  const Text text(line);
  Found out;
  for (const PatternMatch& m : findSensitiveRanges(text)) {
    out.emplace_back(m.kind, text.substring(m.range));
  }
  return out;
}

class Phrases {
 public:
  explicit Phrases(const std::vector<std::string>& phrases) {
    for (const std::string& p : phrases) customPhraseRules().push_back(customPhraseRule(p));
    customPhraseKeys() = customPhraseCandidateKeys(phrases);
  }
  ~Phrases() {
    customPhraseRules().clear();
    customPhraseKeys().clear();
  }
};

}  // namespace

TEST(SensitivePatterns, DetectorTable) {
  struct Case {
    const char* line;
    Found expected;
  };
  const Case cases[] = {
      {"card 4111 1111 1111 1111 ok", {{"card", "4111 1111 1111 1111"}}},
      {"card 1234 5678 9012 3456 ok", {{"card", "1234 5678 9012 3456"}}},  // groups of four
      {"id 1234567890123456 ok", {}},
      {"ssn 123-45-6789", {{"ssn", "123-45-6789"}}},
      {"iban DE89 3704 0044 0532 0130 00", {{"iban", "DE89 3704 0044 0532 0130 00"}}},
      {"mail jane.doe@example.com", {{"email", "jane.doe@example.com"}}},  // rule and link once
      {"mail jos\xC3\xA9@example.com", {{"email", "jos\xC3\xA9@example.com"}}},
      {"jane@example.com 4111 1111 1111 1111",
       {{"card", "4111 1111 1111 1111"}, {"email", "jane@example.com"}}},
      {"aws AKIAIOSFODNN7EXAMPLE", {{"apiKey", "AKIAIOSFODNN7EXAMPLE"}}},
      {"pay sk_live_4eC39HqLyjWDarjtT1zdp7dc", {{"apiKey", "sk_live_4eC39HqLyjWDarjtT1zdp7dc"}}},
      {"gh ghp_abcdefghijklmnopqrstuvwxyz0123456789",
       {{"apiKey", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}},
      {"chat xoxb-123456789012-abcdefABCDEF", {{"apiKey", "xoxb-123456789012-abcdefABCDEF"}}},
      {"ai sk-proj-abcdefghijklmnopqrstuvwxyz123456",
       {{"apiKey", "sk-proj-abcdefghijklmnopqrstuvwxyz123456"}}},
      {"maps AIzaSyA1234567890abcdefghijklmnopqrstuv",
       {{"apiKey", "AIzaSyA1234567890abcdefghijklmnopqrstuv"}}},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
       {{"apiKey", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"}}},
      {"-----BEGIN RSA PRIVATE KEY-----", {{"privateKey", "-----BEGIN RSA PRIVATE KEY-----"}}},
      {"-----BEGIN PRIVATE KEY-----", {{"privateKey", "-----BEGIN PRIVATE KEY-----"}}},
      {"token Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh", {{"secret", "Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh"}}},
      {"token aaaaBBBB1111ccccDDDD2222", {}},  // too little entropy
      {"call (650) 253-0000 today", {{"phone", "(650) 253-0000"}}},
      {"call 6502530000 today", {}},  // one run of digits
      {"call +44 20 7946 0958", {{"phone", "+44 20 7946 0958"}}},
      {"at 221 Baker Street, London today", {{"address", "221 Baker Street, London"}}},
      {"nothing here at all", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.line), c.expected) << c.line;
  // Four groups that fail the check digit and have a short last group are no card.
  for (const auto& [kind, text] : found("1234 5678 9012 345")) EXPECT_NE(kind, "card") << text;
}

TEST(SensitivePatterns, CustomPhrasesMatchLiterallyAndTouchingMatchesStand) {
  {
    Phrases phrases({"Acme Widget"});
    EXPECT_EQ(found("buy ACME  widget now"), (Found{{"custom", "ACME  widget"}}));
    EXPECT_EQ(found("buy acmewidget now"), (Found{{"custom", "acmewidget"}}));
    EXPECT_EQ(found("buy Acme Widgets now"), Found{});
    EXPECT_EQ(found("buy xAcme Widget"), Found{});
  }
  {
    // Characters that mean something to an expression are only themselves.
    Phrases phrases({"a(b", "x.y", "q\\E.*"});
    EXPECT_EQ(found("see a(b here"), (Found{{"custom", "a(b"}}));
    EXPECT_EQ(found("see x.y here"), (Found{{"custom", "x.y"}}));
    EXPECT_EQ(found("see xzy and ab here"), Found{});
    EXPECT_EQ(found("see q\\E.* here"), (Found{{"custom", "q\\E.*"}}));
    EXPECT_EQ(found("see qanything here"), Found{});
  }
  {
    Phrases phrases({"a+", "+b"});
    EXPECT_EQ(found("x a++b y"), (Found{{"custom", "a+"}, {"custom", "+b"}}));
  }
}

TEST(SensitivePatterns, Validators) {
  EXPECT_TRUE(isLuhnValid({}));
  EXPECT_TRUE(isLuhnValid({4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(isLuhnValid({1, 2, 3, 4}));
  EXPECT_TRUE(isLikelyCardNumber("1234-5678-9012-3456"));
  EXPECT_FALSE(isLikelyCardNumber("1234567890123456"));
  EXPECT_FALSE(isLikelyCardNumber("1234 5678 9012 345"));
  const std::pair<const char*, bool> secrets[] = {
      {"aB1cD2eF3gH4iJ", true},             // 14 distinct: 3.807 bits
      {"aB1cD2eF3gH4i", false},             // 13 distinct: 3.700 bits
      {"ABCDEFGHIJKLMNOPQRSTUVW1", false},  // no lower case
      {"abcdefghijklmnopqrstuV12", false},  // two digits only
  };
  for (auto [token, likely] : secrets) EXPECT_EQ(isLikelySecretToken(token), likely) << token;
}

TEST(FoldedKey, FoldsAndMergesLookAlikes) {
  const std::pair<const char*, const char*> cases[] = {
      {"O-l5 B", "0158"},
      {"Caf\xC3\xA9", "cafe"},
      {"Ilse", "115e"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2 |x", "a81x"},  // full-width letters, a bar
      {"Jane.Doe@Example.com", "janed0eexamp1ec0m"},
  };
  for (auto [in, key] : cases) {
    EXPECT_EQ(foldedKey(in), key) << in;
  }
}

TEST(EditDistance, CutOffAtTheLimit) {
  struct Case {
    const char *a, *b;
    int64_t limit, answer;
  };
  const Case cases[] = {
      {"flaw", "lawn", 3, 2},      {"flaw", "lawn", 1, 2},
      {"flaw", "lawn", 0, 1},      {"books", "bookcase", 3, 3},
      {"books", "bookcase", 2, 3}, {"books", "bookcase", 1, 2},
      {"abbb", "bbbaa", 1, 3},     {"", "", 0, 0},
      {"kitten", "sitting", 5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(characters(c.a), characters(c.b), c.limit), c.answer)
        << c.a << " " << c.b << " " << c.limit;
  }
}
