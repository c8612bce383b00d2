// typeName<T>(): the name a decoding failure gives for an expected type, without namespace.
//
// Built in: "Bool", "Int" (64-bit signed), "Int8", "Int16", "Int32", "UInt8", "UInt16",
// "UInt32", "UInt64", "Float", "Double", "String", "Any" (Value), "Optional<T>", "Array<T>",
// "Dictionary<String, T>". A record names itself with a static member, an enumeration (or any
// type that cannot have members) with a specialisation of TypeName:
//
//   struct Point { static constexpr std::string_view kTypeName = "Point"; ... };
//   template <> struct platform::json::TypeName<Kind> { static std::string name() { return "Kind";
//   } };
//
// Other types are named "Any".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::json {

class Value;

template <class T>
struct TypeName;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

template <class T>
std::string typeName() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return "Bool";
  } else if constexpr (std::is_integral_v<U>) {
    constexpr int bits = sizeof(U) * 8;
    if constexpr (std::is_signed_v<U>) {
      return bits == 64 ? "Int" : "Int" + std::to_string(bits);
    } else {
      return "UInt" + std::to_string(bits);
    }
  } else if constexpr (std::is_same_v<U, float>) {
    return "Float";
  } else if constexpr (std::is_same_v<U, double>) {
    return "Double";
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "String";
  } else if constexpr (std::is_same_v<U, Value>) {
    return "Any";
  } else if constexpr (detail::IsOptional<U>::value) {
    return "Optional<" + typeName<typename U::value_type>() + ">";
  } else if constexpr (detail::IsVector<U>::value) {
    return "Array<" + typeName<typename U::value_type>() + ">";
  } else if constexpr (detail::IsStringMap<U>::value) {
    return "Dictionary<String, " + typeName<typename U::mapped_type>() + ">";
  } else if constexpr (requires { U::kTypeName; }) {
    return std::string(U::kTypeName);
  } else if constexpr (requires { TypeName<U>::name(); }) {
    return TypeName<U>::name();
  } else {
    return "Any";
  }
}

}  // namespace platform::json
