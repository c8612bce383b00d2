// ArgumentsContainer: reads a call's positional arguments, one after the other.
#pragma once

#include <optional>
#include <utility>

#include <platform/json/CodingKey.h>
#include <platform/json/Decoder.h>
#include <platform/json/Error.h>

namespace native_bridge {

// Three forms, chosen per parameter:
//
//   auto path = args.next<std::string>();                        // required
//   auto onProgress = args.nextIfPresent<JSCallback<double>>();  // optional: missing or null
//   double intervalMs = args.next<double>([] { return 200.0; }); // with a default
//
// Failures are platform::json::Error values (reported as "TypeError" with the argument's
// position) or the value's own error. Surplus arguments are never looked at.
class ArgumentsContainer {
 public:
  explicit ArgumentsContainer(platform::json::UnkeyedDecodingContainer container)
      : container_(std::move(container)) {}

  // Fails when no element is left, when the element is null (unless T is an optional) and when
  // the element does not decode as T.
  template <class T>
  T next() {
    if (container_.isAtEnd()) {
      if constexpr (platform::json::detail::IsOptional<T>::value) {
        return T();
      } else {
        throw missingError(platform::json::typeName<T>());
      }
    }
    return container_.decode<T>();
  }

  // No element left: no value, cursor unchanged; null: moves past it, no value.
  template <class T>
  std::optional<T> nextIfPresent() {
    return container_.decodeIfPresent<T>();
  }

  // As nextIfPresent, with `makeDefault()` (called only when needed) in place of no value.
  template <class T, class F>
  T next(F&& makeDefault) {
    if (auto value = container_.decodeIfPresent<T>()) return std::move(*value);
    return std::forward<F>(makeDefault)();
  }

  bool isAtEnd() const { return container_.isAtEnd(); }
  std::size_t currentIndex() const { return container_.currentIndex(); }
  platform::json::UnkeyedDecodingContainer& container() { return container_; }

 private:
  platform::json::Error missingError(const std::string& typeName) const {
    platform::json::CodingPath path = container_.codingPath();
    path.push_back(platform::json::CodingKey::index(container_.currentIndex()));
    return platform::json::Error::valueNotFound(typeName,
                                                {std::move(path), "Unkeyed container is at end."});
  }

  platform::json::UnkeyedDecodingContainer container_;
};

}  // namespace native_bridge
