// Internal: how a result of type T is held (void as an empty value).
#pragma once

#include <type_traits>
#include <variant>

namespace platform::concurrency::detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace platform::concurrency::detail
