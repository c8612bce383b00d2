// DataDetector: phone numbers (libphonenumber's matcher), mail links and postal addresses
// (finders of our own) in a text, as character ranges in text order.
#pragma once

#include <platform/text/Text.h>

#include <string>
#include <vector>

namespace platform::text {

struct DetectedItem {
  enum class Kind { address, link, phoneNumber };
  Kind kind;
  CharacterRange range;
  std::string url;  // links only: "mailto:" and the address
};

class DataDetector {
 public:
  // Phone numbers are read for the region of the default locale, else the US.
  DataDetector();
  explicit DataDetector(std::string region);

  std::vector<DetectedItem> detect(const Text& text) const;
  const std::string& region() const { return region_; }

 private:
  std::string region_;
};

}  // namespace platform::text
