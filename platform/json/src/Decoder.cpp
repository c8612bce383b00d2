#include <platform/json/Decoder.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include <platform/json/Writer.h>

namespace platform::json {

namespace {

const DecodeOptions& defaultDecodeOptions() {
  static const DecodeOptions options;
  return options;
}

std::string_view foundDescription(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "a bool";
    case Value::Kind::kInt:
    case Value::Kind::kUint:
    case Value::Kind::kDouble:
      return "a number";
    case Value::Kind::kString:
      return "a string";
    case Value::Kind::kArray:
      return "an array";
    case Value::Kind::kObject:
      return "a dictionary";
  }
  return "a value";
}

std::string numberText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInt:
      return std::to_string(value.asInt());
    case Value::Kind::kUint:
      return std::to_string(value.asUint());
    default:
      return formatDouble(value.asDouble());
  }
}

constexpr std::string_view kKeyedName = "Dictionary<String, Any>";
constexpr std::string_view kUnkeyedName = "Array<Any>";

}  // namespace

Decoder::Decoder(const Value& value) : Decoder(value, defaultDecodeOptions()) {}

Decoder::Decoder(const Value& value, const DecodeOptions& options, CodingPath codingPath)
    : value_(&value), options_(&options), codingPath_(std::move(codingPath)) {}

Decoder Decoder::child(CodingKey key, const Value& value) const {
  CodingPath path;
  path.reserve(codingPath_.size() + 1);  // one allocation per child, not two
  path.assign(codingPath_.begin(), codingPath_.end());
  path.push_back(std::move(key));
  return Decoder(value, *options_, std::move(path));
}

Error Decoder::typeMismatchError(const std::string& typeName) const {
  return Error::typeMismatch(
      typeName, {codingPath_, "Expected to decode " + typeName + " but found " +
                                  std::string(foundDescription(*value_)) + " instead."});
}

Error Decoder::valueNotFoundError(const std::string& typeName) const {
  return Error::valueNotFound(
      typeName, {codingPath_, "Expected " + typeName + " value but found null instead."});
}

Error Decoder::dataCorruptedError(std::string description) const {
  return Error::dataCorrupted({codingPath_, std::move(description)});
}

KeyedDecodingContainer Decoder::container() const {
  if (value_->isNull()) {
    throw Error::valueNotFound(
        std::string(kKeyedName),
        {codingPath_, "Cannot get keyed decoding container -- found null value instead."});
  }
  if (!value_->isObject()) throw typeMismatchError(std::string(kKeyedName));
  return KeyedDecodingContainer(value_->asObject(), *this);
}

UnkeyedDecodingContainer Decoder::unkeyedContainer() const {
  if (value_->isNull()) {
    throw Error::valueNotFound(
        std::string(kUnkeyedName),
        {codingPath_, "Cannot get unkeyed decoding container -- found null value instead."});
  }
  if (!value_->isArray()) throw typeMismatchError(std::string(kUnkeyedName));
  return UnkeyedDecodingContainer(value_->asArray(), *this);
}

bool Decoder::decodeBool() const {
  if (value_->isNull()) throw valueNotFoundError("Bool");
  if (!value_->isBool()) throw typeMismatchError("Bool");
  return value_->asBool();
}

std::string Decoder::decodeString() const {
  if (value_->isNull()) throw valueNotFoundError("String");
  if (!value_->isString()) throw typeMismatchError("String");
  return value_->asString();
}

namespace {

// The non-finite value a string stands for, when the options allow it.
std::optional<double> nonFiniteFromString(const Value& value, const DecodeOptions& options) {
  if (!value.isString() || !options.nonFiniteStrings) return std::nullopt;
  const NonFiniteStrings& strings = *options.nonFiniteStrings;
  const std::string& s = value.asString();
  if (s == strings.positiveInfinity) return std::numeric_limits<double>::infinity();
  if (s == strings.negativeInfinity) return -std::numeric_limits<double>::infinity();
  if (s == strings.nan) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace

double Decoder::decodeDouble() const {
  if (value_->isNull()) throw valueNotFoundError("Double");
  if (value_->isNumber()) return value_->asDouble();
  if (auto special = nonFiniteFromString(*value_, *options_)) return *special;
  throw typeMismatchError("Double");
}

float Decoder::decodeFloat() const {
  if (value_->isNull()) throw valueNotFoundError("Float");
  if (value_->isNumber()) {
    const double d = value_->asDouble();
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
      throw dataCorruptedError("Parsed JSON number <" + numberText(*value_) +
                               "> does not fit in Float.");
    }
    return static_cast<float>(d);
  }
  if (auto special = nonFiniteFromString(*value_, *options_)) return static_cast<float>(*special);
  throw typeMismatchError("Float");
}

std::int64_t Decoder::decodeSigned(std::int64_t min, std::int64_t max,
                                   const std::string& name) const {
  if (value_->isNull()) throw valueNotFoundError(name);
  switch (value_->kind()) {
    case Value::Kind::kInt: {
      const std::int64_t i = value_->asInt();
      if (i >= min && i <= max) return i;
      break;
    }
    case Value::Kind::kUint:
      break;  // above INT64_MAX by construction
    case Value::Kind::kDouble: {
      const double d = value_->asDouble();
      // max + 1 is a power of two and exact as a double; so is min.
      if (std::trunc(d) == d && d >= static_cast<double>(min) &&
          d < static_cast<double>(max) + 1.0) {
        return static_cast<std::int64_t>(d);
      }
      break;
    }
    default:
      throw typeMismatchError(name);
  }
  throw dataCorruptedError("Parsed JSON number <" + numberText(*value_) + "> does not fit in " +
                           name + ".");
}

std::uint64_t Decoder::decodeUnsigned(std::uint64_t max, const std::string& name) const {
  if (value_->isNull()) throw valueNotFoundError(name);
  switch (value_->kind()) {
    case Value::Kind::kInt: {
      const std::int64_t i = value_->asInt();
      if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
      break;
    }
    case Value::Kind::kUint: {
      const std::uint64_t u = value_->asUint();
      if (u <= max) return u;
      break;
    }
    case Value::Kind::kDouble: {
      const double d = value_->asDouble();
      if (std::trunc(d) == d && d >= 0 && d < static_cast<double>(max) + 1.0) {
        return static_cast<std::uint64_t>(d);
      }
      break;
    }
    default:
      throw typeMismatchError(name);
  }
  throw dataCorruptedError("Parsed JSON number <" + numberText(*value_) + "> does not fit in " +
                           name + ".");
}

std::vector<std::string> KeyedDecodingContainer::allKeys() const {
  std::vector<std::string> keys;
  keys.reserve(object_->size());
  for (const auto& member : *object_) keys.push_back(member.first);
  return keys;
}

Decoder KeyedDecodingContainer::superDecoder(std::string_view key) const {
  const Value* member = object_->find(key);
  if (member == nullptr) {
    throw Error::keyNotFound(
        CodingKey::named(std::string(key)),
        {owner_.codingPath(), "No value associated with key \"" + std::string(key) + "\"."});
  }
  return owner_.child(CodingKey::named(std::string(key)), *member);
}

bool KeyedDecodingContainer::decodeNil(std::string_view key) const {
  return superDecoder(key).decodeNil();
}

KeyedDecodingContainer KeyedDecodingContainer::nestedContainer(std::string_view key) const {
  return superDecoder(key).container();
}

UnkeyedDecodingContainer KeyedDecodingContainer::nestedUnkeyedContainer(
    std::string_view key) const {
  return superDecoder(key).unkeyedContainer();
}

Decoder UnkeyedDecodingContainer::elementDecoder(const std::string& typeName) const {
  if (isAtEnd()) {
    CodingPath path = owner_.codingPath();
    path.push_back(CodingKey::index(index_));
    throw Error::valueNotFound(typeName, {std::move(path), "Unkeyed container is at end."});
  }
  return owner_.child(CodingKey::index(index_), (*array_)[index_]);
}

bool UnkeyedDecodingContainer::decodeNil() {
  Decoder element = elementDecoder("Optional<Any>");
  if (!element.decodeNil()) return false;
  ++index_;
  return true;
}

KeyedDecodingContainer UnkeyedDecodingContainer::nestedContainer() {
  KeyedDecodingContainer nested = elementDecoder(std::string(kKeyedName)).container();
  ++index_;
  return nested;
}

UnkeyedDecodingContainer UnkeyedDecodingContainer::nestedUnkeyedContainer() {
  UnkeyedDecodingContainer nested = elementDecoder(std::string(kUnkeyedName)).unkeyedContainer();
  ++index_;
  return nested;
}

Decoder UnkeyedDecodingContainer::superDecoder() {
  Decoder element = elementDecoder("Any");
  ++index_;
  return element;
}

}  // namespace platform::json
