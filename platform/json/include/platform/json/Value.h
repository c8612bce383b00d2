// Value: one parsed or built JSON value that keeps integers, unsigned integers and doubles apart
// and keeps object members in the order they were written or inserted.
//
// This is our own small value type; nothing of the parser library shows through it.
//
//   Value doc = Object{{"name", "clip"}, {"sizes", Array{1, 2, 3}}, {"ratio", 0.5}};
//   doc.asObject().set("done", true);          // appended at the end
//   if (const Value* v = doc.find("ratio")) {  // nullptr when absent or not an object
//     double r = v->asDouble();
//   }
//
// Numbers: parse() gives kInt for every integer literal that fits int64_t, kUint for larger ones
// up to UINT64_MAX and kDouble for the rest. operator== compares numbers by their mathematical
// value across the three kinds (1, 1u and 1.0 are equal) and objects by their members regardless
// of order, so a value equals itself after writing and parsing again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::json {

class Value;

using Array = std::vector<Value>;

// The members of a JSON object in insertion order; keys are unique.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);  // a repeated key keeps its first position

  // Defined below Value, which they need complete.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  const std::vector<Member>& members() const { return members_; }

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // nullptr when absent. The pointer is valid until the object is next changed.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of an existing key in place, or appends a new member.
  Value& set(std::string key, Value value);
  // Returns true when the key was present.
  bool erase(std::string_view key);
  // Room for `count` members without another allocation (defined below Value too).
  void reserve(std::size_t count);

  friend bool operator==(const Object& a, const Object& b);  // member order ignored

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <class T,
            std::enable_if_t<
                std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T i) : data_(static_cast<std::int64_t>(i)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          std::is_unsigned_v<T>,
                                      int> = 0>
  Value(T u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : data_(d) {}
  Value(float f) : data_(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  explicit Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::kNull; }
  bool isBool() const { return kind() == Kind::kBool; }
  bool isNumber() const {
    return kind() == Kind::kInt || kind() == Kind::kUint || kind() == Kind::kDouble;
  }
  bool isString() const { return kind() == Kind::kString; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isObject() const { return kind() == Kind::kObject; }

  // The accessors throw std::logic_error when the value is of another kind.
  bool asBool() const;
  std::int64_t asInt() const;    // kInt only
  std::uint64_t asUint() const;  // kUint only
  double asDouble() const;       // any number, converted
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  // The member `key` of an object; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline void Object::reserve(std::size_t count) { members_.reserve(count); }

// "null", "bool", "integer", "unsigned integer", "double", "string", "array", "object".
std::string_view kindName(Value::Kind kind);

}  // namespace platform::json
