#include <platform/json/Error.h>

#include <utility>

namespace platform::json {

namespace {

std::string describe(Error::Kind kind, const std::string& typeName, const CodingKey& key,
                     const ErrorContext& context) {
  const std::string path = pathText(context.codingPath);
  switch (kind) {
    case Error::Kind::kTypeMismatch:
      return "Type '" + typeName + "' mismatch at " + path + ": " + context.debugDescription;
    case Error::Kind::kValueNotFound:
      return "Value of type '" + typeName + "' not found at " + path + ": " +
             context.debugDescription;
    case Error::Kind::kKeyNotFound:
      return "Key '" + key.stringValue + "' not found at " + path;
    case Error::Kind::kDataCorrupted:
      return "Data corrupted at " + path + ": " + context.debugDescription;
    case Error::Kind::kInvalidValue:
      return "Invalid value of type '" + typeName + "' at " + path + ": " +
             context.debugDescription;
  }
  return context.debugDescription;
}

}  // namespace

Error::Error(Kind kind, std::string typeName, CodingKey key, ErrorContext context)
    : kind_(kind),
      typeName_(std::move(typeName)),
      key_(std::move(key)),
      context_(std::move(context)),
      what_(describe(kind_, typeName_, key_, context_)) {}

Error Error::typeMismatch(std::string typeName, ErrorContext context) {
  return Error(Kind::kTypeMismatch, std::move(typeName), {}, std::move(context));
}

Error Error::valueNotFound(std::string typeName, ErrorContext context) {
  return Error(Kind::kValueNotFound, std::move(typeName), {}, std::move(context));
}

Error Error::keyNotFound(CodingKey key, ErrorContext context) {
  return Error(Kind::kKeyNotFound, {}, std::move(key), std::move(context));
}

Error Error::dataCorrupted(ErrorContext context) {
  return Error(Kind::kDataCorrupted, {}, {}, std::move(context));
}

Error Error::invalidValue(std::string typeName, ErrorContext context) {
  return Error(Kind::kInvalidValue, std::move(typeName), {}, std::move(context));
}

Error Error::parseFailure(std::size_t byteOffset, std::string description) {
  Error error = dataCorrupted({{}, std::move(description)});
  error.byteOffset_ = byteOffset;
  return error;
}

}  // namespace platform::json
