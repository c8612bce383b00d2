#include <platform/json/Encoder.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace platform::json {

namespace {

const EncodeOptions& defaultEncodeOptions() {
  static const EncodeOptions options;
  return options;
}

}  // namespace

namespace detail {

double floatAsDouble(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  *result.ptr = '\0';
  return std::strtod(buffer, nullptr);
}

}  // namespace detail

Encoder::Encoder(Value& root) : Encoder(root, defaultEncodeOptions()) {}

Encoder::Encoder(Value& root, const EncodeOptions& options, CodingPath codingPath)
    : Encoder(&root, {}, std::move(codingPath), &options) {}

Value& Encoder::resolve() const {
  Value* v = root_;
  for (std::size_t step : steps_) {
    if (v->isArray() && step < v->asArray().size()) {
      v = &v->asArray()[step];
    } else if (v->isObject() && step < v->asObject().size()) {
      v = &(v->asObject().begin() + static_cast<std::ptrdiff_t>(step))->second;
    } else {
      throw std::logic_error("JSON encoding container used after its value was replaced");
    }
  }
  return *v;
}

void Encoder::setValue(Value value) { resolve() = std::move(value); }

KeyedEncodingContainer Encoder::container() {
  Value& v = resolve();
  if (v.isNull()) v = Object();
  if (!v.isObject()) {
    throw Error::invalidValue(
        "Dictionary<String, Any>",
        {codingPath_, "Cannot open a keyed container where " + std::string(kindName(v.kind())) +
                          " was already encoded."});
  }
  return KeyedEncodingContainer(*this);
}

UnkeyedEncodingContainer Encoder::unkeyedContainer() {
  Value& v = resolve();
  if (v.isNull()) v = Array();
  if (!v.isArray()) {
    throw Error::invalidValue(
        "Array<Any>", {codingPath_, "Cannot open an unkeyed container where " +
                                        std::string(kindName(v.kind())) + " was already encoded."});
  }
  return UnkeyedEncodingContainer(*this);
}

Encoder KeyedEncodingContainer::superEncoder(std::string_view key) {
  Object& object = owner_.resolve().asObject();
  auto it = std::find_if(object.begin(), object.end(),
                         [&](const Object::Member& member) { return member.first == key; });
  std::size_t index;
  if (it == object.end()) {
    index = object.size();
    object.set(std::string(key), Value());
  } else {
    index = static_cast<std::size_t>(it - object.begin());
    it->second = Value();
  }
  std::vector<std::size_t> steps = owner_.steps_;
  steps.push_back(index);
  CodingPath path = owner_.codingPath_;
  path.push_back(CodingKey::named(std::string(key)));
  return Encoder(owner_.root_, std::move(steps), std::move(path), owner_.options_);
}

KeyedEncodingContainer KeyedEncodingContainer::nestedContainer(std::string_view key) {
  return superEncoder(key).container();
}

UnkeyedEncodingContainer KeyedEncodingContainer::nestedUnkeyedContainer(std::string_view key) {
  return superEncoder(key).unkeyedContainer();
}

std::size_t UnkeyedEncodingContainer::count() const { return owner_.resolve().asArray().size(); }

Encoder UnkeyedEncodingContainer::superEncoder() {
  Array& array = owner_.resolve().asArray();
  const std::size_t index = array.size();
  array.emplace_back();
  std::vector<std::size_t> steps = owner_.steps_;
  steps.push_back(index);
  CodingPath path = owner_.codingPath_;
  path.push_back(CodingKey::index(index));
  return Encoder(owner_.root_, std::move(steps), std::move(path), owner_.options_);
}

KeyedEncodingContainer UnkeyedEncodingContainer::nestedContainer() {
  return superEncoder().container();
}

UnkeyedEncodingContainer UnkeyedEncodingContainer::nestedUnkeyedContainer() {
  return superEncoder().unkeyedContainer();
}

}  // namespace platform::json
