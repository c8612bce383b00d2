#include <strovel/Configuration/StrovelError.h>

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <platform/json/Writer.h>

namespace strovel {
namespace {

namespace json = platform::json;

std::string demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// A text quoted for a description: escaped as in JSON, the solidus left as it is.
std::string descriptionQuoted(std::string_view text) {
  std::string out;
  json::appendJSONString(out, text, /*escapeSlashes=*/false);
  return out;
}

// What an error says about itself: a domain, a code and a full description.
struct ErrorFacts {
  std::string domain;
  std::int64_t code = 1;
  std::string description;
  // The nested exception, when the error carries one.
  std::exception_ptr underlying;
  // Whether that nested exception is an error (a std::exception) that can name a domain.
  bool underlyingIsError = false;
};

ErrorFacts factsOf(std::exception_ptr error) {
  ErrorFacts facts;
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    facts.domain = e.code().category().name();
    facts.code = e.code().value();
    text = e.what();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
      facts.underlying = nested->nested_ptr();
    }
  } catch (const std::exception& e) {
    facts.domain = demangled(typeid(e));
    text = e.what();
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
      facts.underlying = nested->nested_ptr();
    }
  } catch (...) {
    facts.domain = "UnknownError";
    text = "an exception that is not an error";
  }
  facts.description = "Error Domain=" + facts.domain + " Code=" + std::to_string(facts.code) + " " +
                      descriptionQuoted(text);
  if (facts.underlying) {
    try {
      std::rethrow_exception(facts.underlying);
    } catch (const std::exception&) {
      facts.underlyingIsError = true;
    } catch (...) {
    }
    std::string inner = facts.underlyingIsError ? factsOf(facts.underlying).description
                                                : "a value that is not an error";
    facts.description += " UserInfo={underlyingError=" + inner + "}";
  }
  return facts;
}

std::string optionalText(const std::optional<std::string>& text) {
  return text ? descriptionQuoted(*text) : "nil";
}

}  // namespace

StrovelError::StrovelError(ErrorType type, std::string message,
                           std::optional<Permission> permission,
                           std::optional<UserMessage> userMessage)
    : type_(type),
      permission_(permission),
      message_(std::move(message)),
      errorTitle_(std::string(rawValue(type)) + ": " + message_) {
  if (userMessage) userMessage_ = std::string(rawValue(*userMessage));
  describe();
}

StrovelError::StrovelError(ErrorType type, std::string message, std::string errorTitle)
    : type_(type), message_(std::move(message)), errorTitle_(std::move(errorTitle)) {
  describe();
}

StrovelError StrovelError::withErrorTitle(std::string errorTitle) const {
  StrovelError copy = *this;
  copy.errorTitle_ = std::move(errorTitle);
  copy.describe();
  return copy;
}

StrovelError StrovelError::uncaught(std::exception_ptr error) {
  ErrorFacts facts = factsOf(error);
  ErrorFacts titleSource = facts;
  if (facts.underlyingIsError) titleSource = factsOf(facts.underlying);
  return StrovelError(
      ErrorType::uncaughtError, facts.description,
      "NSError domain:" + titleSource.domain + " code:" + std::to_string(titleSource.code));
}

void StrovelError::describe() {
  description_ =
      "StrovelError(strovel: true, type: " + std::string(rawValue(type_)) +
      ", permission: " + (permission_ ? std::string(rawValue(*permission_)) : std::string("nil")) +
      ", message: " + descriptionQuoted(message_) +
      ", errorTitle: " + descriptionQuoted(errorTitle_) +
      ", userMessage: " + optionalText(userMessage_) + ")";
}

std::string StrovelError::standardErrorLine() const { return json::toJSON(*this) + "\n"; }

std::string StrovelError::prettyJSON() const {
  json::EncodeOptions options;
  options.output.prettyPrinted = true;
  options.output.sortedKeys = true;
  return json::toJSON(*this, options);
}

void encode(json::Encoder& encoder, const StrovelError& value) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("type", value.type());
  c.encodeIfPresent("permission", value.permission());
  c.encode("message", value.message());
  c.encode("errorTitle", value.errorTitle());
  c.encodeIfPresent("userMessage", value.userMessage());
}

}  // namespace strovel
