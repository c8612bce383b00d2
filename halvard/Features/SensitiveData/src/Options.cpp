/*
 * Holds process-wide settings, custom phrases and the face cascade, each created on first use and
 * returned by mutable reference; callers share one instance and must coordinate their own changes.
 */
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

namespace halvard::sensitive_data {

Options& options() {
  static Options value;
  return value;
}

std::vector<PatternRule>& customPhraseRules() {
  static std::vector<PatternRule> value;
  return value;
}

std::vector<std::string>& customPhraseKeys() {
  static std::vector<std::string> value;
  return value;
}

std::optional<PicoCascade>& faceCascade() {
  // Empty until a caller assigns a cascade.
  static std::optional<PicoCascade> value;
  return value;
}

}  // namespace halvard::sensitive_data
