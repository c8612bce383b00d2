// identical: equality of JSON values in every detail, for tests that compare two parsers.
#pragma once

#include <cmath>
#include <cstddef>

#include <platform/json/Value.h>

namespace platform::json {

// Equal in every detail: kinds (1 and 1.0 differ), the sign of a zero, member order.
inline bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kDouble:
      return a.asDouble() == b.asDouble() &&
             std::signbit(a.asDouble()) == std::signbit(b.asDouble());
    case Value::Kind::kArray: {
      const auto& x = a.asArray();
      const auto& y = b.asArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case Value::Kind::kObject: {
      const auto& x = a.asObject().members();
      const auto& y = b.asObject().members();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !identical(x[i].second, y[i].second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace platform::json
