/*
 * Finds sensitive text in a recognized string and provides the tools to compare such strings
 * loosely. findSensitiveRanges folds the text, collects candidates from the custom phrases, the
 * built-in patterns and the platform's data detector, and resolves overlaps by priority. The card
 * and token patterns pass through validators that reject lookalikes. foldedKey, characters and
 * editDistance serve comparisons that tolerate misread characters.
 */
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <platform/text/DataDetector.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace halvard::sensitive_data {

using platform::text::CharacterRange;
using platform::text::Folding;
using platform::text::Regex;
using platform::text::Text;

namespace {

PatternRule rule(std::string kind, int64_t priority, const char* pattern,
                 std::function<bool(const std::string&)> isValid = {}) {
  return PatternRule{std::move(kind), priority, std::make_shared<const Regex>(pattern),
                     std::move(isValid)};
}

const platform::text::DataDetector& dataDetector() {
  static const platform::text::DataDetector detector;
  return detector;
}

// The $ ties the match to the end of the text before a phone number, so only a code that directly
// precedes it counts.
const Regex& countryCodeRegex() {
  static const Regex regex("\\+\\d{1,3}[ \\-.]?$");
  return regex;
}

// Returned ranges never overlap. They come in order of priority, not of position in the text.
std::vector<PatternMatch> findSensitiveRangesExactly(const Text& t) {
  std::vector<PatternMatch> found;
  auto runRules = [&](const std::vector<PatternRule>& rules) {
    for (const PatternRule& r : rules) {
      for (const CharacterRange& range : r.regex->matches(t)) {
        // A rejected match is dropped for this rule only; another rule or the detector can still
        // report the same characters.
        if (r.isValid && !r.isValid(t.substring(range))) continue;
        found.push_back({r.kind, r.priority, range});
      }
    }
  };
  runRules(customPhraseRules());
  runRules(patternRules());
  for (const platform::text::DetectedItem& item : dataDetector().detect(t)) {
    switch (item.kind) {
      case platform::text::DetectedItem::Kind::address:
        found.push_back({"address", 2, item.range});
        break;
      case platform::text::DetectedItem::Kind::phoneNumber: {
        size_t numbers = 0;
        std::vector<std::string> runs;
        bool inRun = false;
        for (size_t i = item.range.begin; i < item.range.end; ++i) {
          if (t.isNumber(i)) {
            ++numbers;
            // Each unbroken series of digits is one run: "20 7946 0958" gives "20", "7946" and
            // "0958".
            if (!inRun) runs.emplace_back();
            runs.back() += t.character(i);
            inRun = true;
          } else {
            inRun = false;
          }
        }
        // This break leaves the switch, which drops the item. Fewer than nine digits are not taken
        // as a phone number.
        if (numbers < 9) break;
        std::sort(runs.begin(), runs.end());
        // Requires two different runs. A single block of digits fails, and so does "000 000 000",
        // whose three runs are all equal. The sort puts equal runs side by side, as unique needs.
        if (std::unique(runs.begin(), runs.end()) - runs.begin() < 2) break;
        CharacterRange range = item.range;
        const Text before(t.substring({0, range.begin}));
        // If the detector reports only "20 7946 0958" in "+44 20 7946 0958", the text before it is
        // "+44 " and the range is widened to start at the plus sign. That text starts at character
        // 0, so its positions hold for t too.
        const auto code = countryCodeRegex().matches(before);
        if (!code.empty()) range.begin = code.front().begin;
        found.push_back({"phone", 3, range});
        break;
      }
      case platform::text::DetectedItem::Kind::link:
        if (item.url.rfind("mailto:", 0) == 0) found.push_back({"email", 2, item.range});
        break;
    }
  }
  // A lower number wins, then the longer match. Digits found both as a card (1) and as a phone (3)
  // are reported once, as a card.
  std::stable_sort(found.begin(), found.end(), [](const PatternMatch& a, const PatternMatch& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.range.length() > b.range.length();
  });
  std::vector<PatternMatch> accepted;
  for (const PatternMatch& m : found) {
    const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const PatternMatch& a) {
      return a.range.overlaps(m.range);
    });
    if (!overlaps) accepted.push_back(m);
  }
  return accepted;
}

}  // namespace

const std::vector<PatternRule>& patternRules() {
  // The regexes are compiled once, on first use. Rules with equal priority and match length keep
  // this order when their matches overlap.
  static const std::vector<PatternRule> rules = {
      rule("apiKey", 0, "\\b(?:AKIA|ASIA)[0-9A-Z]{16}\\b"),
      rule("apiKey", 0, "\\b[sr]k_[A-Za-z]{2,6}_[0-9A-Za-z]{10,}"),
      rule("apiKey", 0, "\\bgh[pousr]_[0-9A-Za-z]{20,}"),
      rule("apiKey", 0, "\\bxox[baprs]-[0-9A-Za-z\\-]{10,}"),
      rule("apiKey", 0, "\\bsk-(?:proj-|ant-)?[0-9A-Za-z_\\-]{20,}"),
      rule("apiKey", 0, "\\bAIza[0-9A-Za-z_\\-]{30,}"),
      rule("apiKey", 0, "\\beyJ[0-9A-Za-z_-]{8,}\\.[0-9A-Za-z_-]{8,}\\.[0-9A-Za-z_-]{8,}"),
      rule("privateKey", 0, "-----BEGIN [A-Z ]*PRIVATE KEY-----"),
      rule("card", 1, "\\b(?:\\d[ -]?){12,18}\\d\\b", isLikelyCardNumber),
      rule("iban", 1, "\\b[A-Z]{2}\\d{2}(?: ?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,4})?\\b"),
      rule("ssn", 1, "\\b\\d{3}-\\d{2}-\\d{4}\\b"),
      rule("email", 2, "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"),
      rule("secret", 1, "(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{24,}(?![A-Za-z0-9_-])",
           isLikelySecretToken),
  };
  return rules;
}

std::vector<PatternMatch> findSensitiveRanges(const Text& s) {
  const std::string folded = platform::text::fold(s.utf8(), Folding{false, true, true});
  if (folded == s.utf8()) return findSensitiveRangesExactly(s);
  const Text f(folded);
  // Ranges are character positions, so the folded text can stand in for the original only if both
  // have the same number of characters. Otherwise the original is searched.
  if (f.characterCount() != s.characterCount()) return findSensitiveRangesExactly(s);
  // Character positions of the folded text are those of the original.
  return findSensitiveRangesExactly(f);
}

// Going from the right, every second digit is doubled, and 9 is taken off a result of 10 or more.
// For 59 that is 9 + (10 - 9) = 10, which is valid. An empty list sums to 0 and passes too.
bool isLuhnValid(const std::vector<int64_t>& digits) {
  int64_t sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int64_t v = *it;
    if (doubled) {
      v *= 2;
      if (v >= 10) v -= 9;
    }
    sum += v;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

// Accepts a valid checksum, or a layout of at least three groups that all have four digits. "1234
// 5678 9012 3456" sums to 64 and fails the checksum but passes by its layout, so one misread digit
// does not hide a printed card.
bool isLikelyCardNumber(const std::string& match) {
  const Text m(match);
  std::vector<int64_t> digits;
  for (size_t i = 0; i < m.characterCount(); ++i) {
    if (auto v = m.wholeNumberValue(i)) digits.push_back(*v);
  }
  if (isLuhnValid(digits)) return true;
  std::vector<size_t> pieces;
  size_t length = 0;
  // Runs one step past the end so that the last group is closed as well. Two separators in a row
  // add no empty group.
  for (size_t i = 0; i <= m.characterCount(); ++i) {
    const bool cut = i == m.characterCount() || m.character(i) == " " || m.character(i) == "-";
    if (!cut) {
      ++length;
    } else if (length > 0) {
      pieces.push_back(length);
      length = 0;
    }
  }
  return pieces.size() >= 3 &&
         std::all_of(pieces.begin(), pieces.end(), [](size_t n) { return n == 4; });
}

// Asks for at least three digits, both letter cases and an even spread of characters, which long
// identifiers and plain words rarely combine.
bool isLikelySecretToken(const std::string& match) {
  const Text m(match);
  const size_t n = m.characterCount();
  size_t numbers = 0;
  bool upper = false, lower = false;
  for (size_t i = 0; i < n; ++i) {
    numbers += m.isNumber(i) ? 1 : 0;
    upper = upper || m.isUppercase(i);
    lower = lower || m.isLowercase(i);
  }
  if (numbers <= 2 || !upper || !lower) return false;
  std::map<std::string, size_t> counts;
  for (size_t i = 0; i < n; ++i) ++counts[m.character(i)];
  double entropy = 0;
  for (const auto& [c, count] : counts) {
    const double p = double(count) / double(n);
    entropy -= p * std::log2(p);
  }
  // Entropy in bits per character. 24 different characters give about 4.58 and pass; 12 characters
  // used twice each give about 3.58 and fail.
  return entropy >= 3.8;
}

// Maps characters that are easily confused in reading to one digit and drops spaces and
// punctuation: "bill so" becomes "811150". The bar is tested before the letter check, which would
// drop it. Text with no letters or digits can give an empty key.
std::string foldedKey(std::string_view text) {
  const Text folded(platform::text::fold(text, Folding{true, true, true}));
  std::string key;
  for (size_t i = 0; i < folded.characterCount(); ++i) {
    const std::string c = folded.character(i);
    if (c == "o") {
      key += "0";
    } else if (c == "l" || c == "i" || c == "|") {
      key += "1";
    } else if (c == "s") {
      key += "5";
    } else if (c == "b") {
      key += "8";
    } else if (folded.isLetterOrNumber(i)) {
      key += c;
    }
  }
  return key;
}

std::vector<std::string> characters(std::string_view text) {
  const Text t(text);
  std::vector<std::string> out;
  out.reserve(t.characterCount());
  for (size_t i = 0; i < t.characterCount(); ++i) out.push_back(t.character(i));
  return out;
}

// Counts the insertions, deletions and replacements that turn a into b, keeping only two rows of
// the table. Callers should test the result against limit: above it, the number only says that the
// limit was passed.
int64_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     int64_t limit) {
  const int64_t m = int64_t(a.size());
  const int64_t n = int64_t(b.size());
  // Each surplus character costs at least one edit, so the difference in length alone can settle
  // it.
  if (std::llabs(m - n) > limit) return limit + 1;
  std::vector<int64_t> previous(size_t(n + 1));
  for (int64_t j = 0; j <= n; ++j) previous[size_t(j)] = j;
  std::vector<int64_t> row(size_t(n + 1));
  for (int64_t i = 0; i < m; ++i) {
    row[0] = i + 1;
    int64_t smallest = row[0];
    for (int64_t j = 0; j < n; ++j) {
      row[size_t(j + 1)] = std::min({previous[size_t(j)] + (a[size_t(i)] != b[size_t(j)] ? 1 : 0),
                                     previous[size_t(j + 1)] + 1, row[size_t(j)] + 1});
      smallest = std::min(smallest, row[size_t(j + 1)]);
    }
    // Later rows never have a smaller minimum than this one, so the distance can no longer come
    // back under the limit.
    if (smallest > limit) return limit + 1;
    std::swap(previous, row);
  }
  // The swap after each row leaves the finished one in previous. For an empty a, it is still the
  // first row, and the result is n.
  return previous[size_t(n)];
}

}  // namespace halvard::sensitive_data
