// ParameterDescriptor: one parameter of an exposed function, as the schema publishes it.
#pragma once

#include <string>

#include <native_bridge/JSType.h>

namespace native_bridge {

// hasDefaultValue: the application may leave the argument out or pass null; prepare applies the
// default (ArgumentsContainer::next with a default), which is not published.
struct ParameterDescriptor {
  std::string name;
  JSType type;
  bool hasDefaultValue = false;
};

}  // namespace native_bridge
