// Result: the outcome of an operation that either gives a value or fails with an error.
//
//   auto result = Result<int>::success(3);
//   if (auto value = result.value()) use(*value);
//   if (auto error = result.error()) log(Globals::describe(*error));
#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace strovel {

template <class T, class E = std::exception_ptr>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool isSuccess() const { return data_.index() == 0; }

  // The success value, or none for a failure.
  std::optional<T> value() const {
    if (const T* value = std::get_if<0>(&data_)) return *value;
    return std::nullopt;
  }
  // The failure, or none for a success.
  std::optional<E> error() const {
    if (const E* error = std::get_if<1>(&data_)) return *error;
    return std::nullopt;
  }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> index, V&& v) : data_(index, std::forward<V>(v)) {}

  // Indexed rather than by type, so that T and E may be the same type.
  std::variant<T, E> data_;
};

}  // namespace strovel
