#include <platform/text/DataDetector.h>
#include <platform/text/Regex.h>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <algorithm>

namespace platform::text {

namespace {

// A mail link: an optional "mailto:" and an address.
const Regex& mailLinkRegex() {
  static const Regex regex(
      "(?:mailto:)?([A-Za-z0-9._%+\\-]+@[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)*\\.[A-Za-z]{2,})",
      true);
  return regex;
}

// A postal address: a house number, one to four street words and a street type, then
// optionally a unit, a city, a state and a postcode.
const Regex& addressRegex() {
  static const Regex regex(
      "\\b\\d{1,6}[A-Za-z]?\\s+(?:[A-Z][A-Za-z'\\-]*\\.?\\s+){1,4}"
      "(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Way|Place|Pl|"
      "Terrace|Ter|Parkway|Pkwy|Highway|Hwy|Square|Sq|Circle|Cir|Trail|Alley)\\b\\.?"
      "(?:,?\\s+(?:Apt|Suite|Ste|Unit|Floor|Fl)\\.?\\s*#?[A-Za-z0-9\\-]+)?"
      "(?:,\\s*[A-Z][A-Za-z]+(?:\\s+[A-Z][a-z][A-Za-z]*){0,2})?"
      "(?:,?\\s+[A-Z]{2}\\b)?"
      "(?:,?\\s+\\d{5}(?:-\\d{4})?\\b)?");
  return regex;
}

std::string defaultRegion() {
  const char* country = icu::Locale::getDefault().getCountry();
  std::string region = country != nullptr ? country : "";
  if (region.size() != 2) return "US";
  return region;
}

}  // namespace

DataDetector::DataDetector() : region_(defaultRegion()) {}
DataDetector::DataDetector(std::string region) : region_(std::move(region)) {}

std::vector<DetectedItem> DataDetector::detect(const Text& text) const {
  std::vector<DetectedItem> items;
  for (const CharacterRange& range : addressRegex().matches(text)) {
    items.push_back({DetectedItem::Kind::address, range, {}});
  }
  for (const CharacterRange& range : mailLinkRegex().matches(text)) {
    std::string address = text.substring(range);
    if (address.rfind("mailto:", 0) != 0 && address.rfind("MAILTO:", 0) != 0) {
      address = "mailto:" + address;
    } else {
      address = "mailto:" + address.substr(7);
    }
    items.push_back({DetectedItem::Kind::link, range, address});
  }
  const i18n::phonenumbers::PhoneNumberUtil& util =
      *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
  i18n::phonenumbers::PhoneNumberMatcher matcher(util, text.utf8(), region_,
                                                 i18n::phonenumbers::PhoneNumberMatcher::VALID, 64);
  while (matcher.HasNext()) {
    i18n::phonenumbers::PhoneNumberMatch match;
    if (!matcher.Next(&match)) break;
    // libphonenumber answers in UTF-8 bytes; an end off a character boundary drops the item.
    auto begin = text.positionAtUtf8(size_t(match.start()));
    auto end = text.positionAtUtf8(size_t(match.start() + match.length()));
    if (!begin || !end) continue;
    items.push_back({DetectedItem::Kind::phoneNumber, {*begin, *end}, {}});
  }
  // An item inside an earlier, longer one of another finder is the same find: keep text order
  // and let the longer stand, as one detector pass would.
  std::stable_sort(items.begin(), items.end(), [](const DetectedItem& a, const DetectedItem& b) {
    return a.range.begin < b.range.begin;
  });
  std::vector<DetectedItem> result;
  for (const DetectedItem& item : items) {
    if (!result.empty() && result.back().range.overlaps(item.range)) {
      if (item.range.length() > result.back().range.length()) result.back() = item;
      continue;
    }
    result.push_back(item);
  }
  return result;
}

}  // namespace platform::text
