// Error: the one error type of the JSON layer: parse, decoding and encoding failures.
//
// Every function of this module that can fail throws an Error. Its kind says what went wrong and
// its context says where (the coding path) and why (a description):
//
//   try {
//     auto config = fromJSON<Configuration>(text);
//   } catch (const Error& e) {
//     e.kind();             // Error::Kind::kKeyNotFound
//     e.key().stringValue;  // "outputDirectory"
//     e.debugDescription(); // "Key 'outputDirectory' not found at "
//   }
//
// Text forms (debugDescription(), also what()):
//   type mismatch    "Type '" typeName "' mismatch at " path ": " description
//   value not found  "Value of type '" typeName "' not found at " path ": " description
//   key not found    "Key '" key "' not found at " path
//   data corrupted   "Data corrupted at " path ": " description
//   invalid value    "Invalid value of type '" typeName "' at " path ": " description
// where path is pathText(codingPath). A parse failure is data corrupted at the empty path, its
// description names the byte offset (also in byteOffset()).
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include <platform/json/CodingKey.h>

namespace platform::json {

struct ErrorContext {
  CodingPath codingPath;
  std::string debugDescription;
};

class Error : public std::exception {
 public:
  enum class Kind {
    kTypeMismatch,   // a value of another JSON type than expected; typeName() is the expected
    kValueNotFound,  // null (or the end of an array) where a value was required; typeName()
    kKeyNotFound,    // a required member is absent; key()
    kDataCorrupted,  // bad content: not JSON, a number that does not fit, a value a type refused
    kInvalidValue,   // encoding: a value JSON cannot hold (a non-finite double); typeName()
  };

  static Error typeMismatch(std::string typeName, ErrorContext context);
  static Error valueNotFound(std::string typeName, ErrorContext context);
  static Error keyNotFound(CodingKey key, ErrorContext context);
  static Error dataCorrupted(ErrorContext context);
  static Error invalidValue(std::string typeName, ErrorContext context);
  // Data corrupted at the empty path, for text that is not JSON.
  static Error parseFailure(std::size_t byteOffset, std::string description);

  Kind kind() const { return kind_; }
  // The expected type's name without namespace ("String", "Int32", "Array<Double>", a record's
  // own name); empty for key not found and data corrupted.
  const std::string& typeName() const { return typeName_; }
  // The missing key (key not found only).
  const CodingKey& key() const { return key_; }
  const ErrorContext& context() const { return context_; }
  const CodingPath& codingPath() const { return context_.codingPath; }
  // Where a parse failure was found, in bytes from the start of the text.
  std::optional<std::size_t> byteOffset() const { return byteOffset_; }

  std::string debugDescription() const { return what_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  Error(Kind kind, std::string typeName, CodingKey key, ErrorContext context);

  Kind kind_;
  std::string typeName_;
  CodingKey key_;
  ErrorContext context_;
  std::optional<std::size_t> byteOffset_;
  std::string what_;
};

}  // namespace platform::json
