/*
 * Implements the JSON value tree: objects as a sequence of members searched linearly, and values
 * as a variant read through typed accessors. An accessor throws when the held kind does not fit,
 * while the find methods report absence with a null pointer. Equality ignores member order and
 * compares numbers by exact value across integer, unsigned and double storage.
 */
#include <platform/json/Value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform::json {

// Goes through set, so a repeated key collapses: a:1, b:2, a:3 becomes a:3, b:2.
Object::Object(std::initializer_list<Member> members) {
  for (const Member& member : members) set(member.first, member.second);
}

const Value* Object::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

// An existing key keeps its position and takes the new value; a new key goes last. Adding or
// erasing members later may invalidate the returned reference.
Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

bool Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const Member& member) { return member.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

// Looking up in one direction is enough: the sizes match and set keeps keys unique, so b cannot
// hold an extra member.
bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (const Object::Member& member : a) {
    const Value* other = b.find(member.first);
    if (other == nullptr || !(*other == member.second)) return false;
  }
  return true;
}

namespace {

// Being noreturn lets the accessors end with this call and no return statement.
[[noreturn]] void wrongKind(Value::Kind actual, const char* wanted) {
  throw std::logic_error(std::string("JSON value is ") + std::string(kindName(actual)) + ", not " +
                         wanted);
}

// Exact comparison of an integer with a double, without rounding the integer.
template <class I>
bool integerEqualsDouble(I i, double d) {
  // Rejects NaN, infinities and fractions first, so the casts below see only integral values.
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  // Every double in [-2^63, 2^64) converts exactly when it is integral.
  constexpr double kTwo63 = 9223372036854775808.0;
  if constexpr (std::is_signed_v<I>) {
    // The range test must precede the cast, since converting an out-of-range double is undefined.
    // The upper bound is excluded: 2^63 does not fit, and converting the integer instead would
    // round 2^63-1 up to a false match.
    if (d < -kTwo63 || d >= kTwo63) return false;
    return static_cast<I>(d) == i;
  } else {
    if (d < 0 || d >= 2 * kTwo63) return false;
    return static_cast<I>(d) == i;
  }
}

}  // namespace

bool Value::asBool() const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  wrongKind(kind(), "a bool");
}

// Matches the stored kind exactly: a double 3.0 or an unsigned value throws rather than being
// converted.
std::int64_t Value::asInt() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  wrongKind(kind(), "an integer");
}

std::uint64_t Value::asUint() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  wrongKind(kind(), "an unsigned integer");
}

// Accepts every numeric kind, but integers beyond 2^53 in magnitude may be rounded.
double Value::asDouble() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::kUint:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::kDouble:
      return std::get<double>(data_);
    default:
      wrongKind(kind(), "a number");
  }
}

const std::string& Value::asString() const {
  if (auto* s = std::get_if<std::string>(&data_)) return *s;
  wrongKind(kind(), "a string");
}

const Array& Value::asArray() const {
  if (auto* a = std::get_if<Array>(&data_)) return *a;
  wrongKind(kind(), "an array");
}

Array& Value::asArray() {
  if (auto* a = std::get_if<Array>(&data_)) return *a;
  wrongKind(kind(), "an array");
}

const Object& Value::asObject() const {
  if (auto* o = std::get_if<Object>(&data_)) return *o;
  wrongKind(kind(), "an object");
}

Object& Value::asObject() {
  if (auto* o = std::get_if<Object>(&data_)) return *o;
  wrongKind(kind(), "an object");
}

// A value that is not an object gives nullptr, the same answer as a missing key, and does not
// throw.
const Value* Value::find(std::string_view key) const {
  if (auto* o = std::get_if<Object>(&data_)) return o->find(key);
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  using Kind = Value::Kind;
  if (a.isNumber() && b.isNumber()) {
    const Kind ka = a.kind();
    const Kind kb = b.kind();
    if (ka == Kind::kDouble && kb == Kind::kDouble) return a.asDouble() == b.asDouble();
    // Swaps the operands so the double is on the right; b is an integer here, so this recurses
    // only once.
    if (ka == Kind::kDouble) return b == a;
    if (kb == Kind::kDouble) {
      return ka == Kind::kInt ? integerEqualsDouble(a.asInt(), b.asDouble())
                              : integerEqualsDouble(a.asUint(), b.asDouble());
    }
    if (ka == kb) return a.data_ == b.data_;
    // One signed, one unsigned: equal only when both are non-negative and the same.
    const std::int64_t i = ka == Kind::kInt ? a.asInt() : b.asInt();
    const std::uint64_t u = ka == Kind::kUint ? a.asUint() : b.asUint();
    // Without the sign test, -1 would convert to 2^64-1 and equal that unsigned value.
    return i >= 0 && static_cast<std::uint64_t>(i) == u;
  }
  // Different kinds compare unequal here; arrays and objects compare their contents recursively
  // through these operators.
  return a.data_ == b.data_;
}

std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "integer";
    case Value::Kind::kUint:
      return "unsigned integer";
    case Value::Kind::kDouble:
      return "double";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "unknown";
}

}  // namespace platform::json
