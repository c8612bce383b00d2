// UserInfo: typed pointers that a caller hands to every decoder and encoder of one run.
//
// The pointers are not owned; they must outlive the decoding or encoding.
//
//   DecodeOptions options;
//   options.userInfo.set("nativeBridge.connection", &connection);
//   ... inside a decode hook:
//   Connection* c = decoder.userInfo().get<Connection>("nativeBridge.connection");  // or nullptr
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform::json {

class UserInfo {
 public:
  template <class T>
  void set(std::string key, T* value) {
    values_[std::move(key)] = value;
  }
  // nullptr when the key is absent or holds a pointer of another type.
  template <class T>
  T* get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    if (T* const* p = std::any_cast<T*>(&it->second)) return *p;
    return nullptr;
  }
  bool contains(std::string_view key) const { return values_.find(key) != values_.end(); }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace platform::json
