// jsTypeOf<T>(): the JSType of a C++ type that crosses the bridge.
//
// Built in: std::string, bool, int, long, long long (and their unsigned forms), float, double,
// Bytes, Date, Float32Array, std::optional<T>, std::vector<T>, std::map<std::string, T>, void,
// JSCallback<T>, JSFunction<A, R> and AbortSignal. A record, enumeration or union describes itself
// with a static member function:
//
//   struct Rect {
//     static native_bridge::JSType jsType() { return JSType::named("Rect", [] { ... }); }
//   };
//
// An opaque instance type (see TaggedValue.h) is described by its kClassName, optional
// kTypeArguments (a function returning std::vector<std::string>) and kPackage (default
// "NativeBridge").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <native_bridge/Bytes.h>
#include <native_bridge/Date.h>
#include <native_bridge/Float32Array.h>
#include <native_bridge/JSType.h>
#include <native_bridge/TaggedValue.h>

namespace native_bridge {

// Specialise for types that cannot have members.
template <class T>
struct JSTypeOf;

template <class T>
JSType jsTypeOf();

namespace detail {
template <class T>
inline constexpr bool kRepresentableInteger =
    std::is_same_v<T, int> || std::is_same_v<T, long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned> || std::is_same_v<T, unsigned long> ||
    std::is_same_v<T, unsigned long long>;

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
JSType jsTypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<U>) {
    return JSType::voidType();
  } else if constexpr (std::is_same_v<U, std::string>) {
    return JSType::string();
  } else if constexpr (std::is_same_v<U, bool>) {
    return JSType::boolean();
  } else if constexpr (detail::kRepresentableInteger<U> || std::is_same_v<U, float> ||
                       std::is_same_v<U, double>) {
    return JSType::number();
  } else if constexpr (std::is_same_v<U, Bytes>) {
    return JSType::bytes();
  } else if constexpr (std::is_same_v<U, Date>) {
    return JSType::date();
  } else if constexpr (std::is_same_v<U, Float32Array>) {
    return JSType::float32Array();
  } else if constexpr (detail::IsOptional<U>::value) {
    return JSType::optional(jsTypeOf<typename U::value_type>());
  } else if constexpr (detail::IsVector<U>::value) {
    return JSType::array(jsTypeOf<typename U::value_type>());
  } else if constexpr (detail::IsStringMap<U>::value) {
    return JSType::record(jsTypeOf<typename U::mapped_type>());
  } else if constexpr (requires { U::jsType(); }) {
    return U::jsType();
  } else if constexpr (JSClassRepresentable<U>) {
    std::vector<std::string> typeArguments;
    if constexpr (requires { U::kTypeArguments(); }) typeArguments = U::kTypeArguments();
    std::string package = "NativeBridge";
    if constexpr (requires { U::kPackage; }) package = std::string(U::kPackage);
    return JSType::instance(std::string(U::kClassName), std::move(typeArguments),
                            std::move(package));
  } else {
    return JSTypeOf<U>::get();
  }
}

}  // namespace native_bridge
