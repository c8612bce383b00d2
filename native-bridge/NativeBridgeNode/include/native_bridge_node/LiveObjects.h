// LiveObjects: the objects of this process that JavaScript may name by address, and the look-up
// that stands in for reading an object at an address.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace native_bridge_node {

// The base of every object that can be passed by address. runtimeClassName() is the class name
// the application knows it by ("NSImage").
class LiveObject {
 public:
  virtual ~LiveObject() = default;
  virtual std::string runtimeClassName() const = 0;
};

// An address is only ever a key here: a look-up never reads memory at an address, so an address
// the registry does not hold (a freed object, a made-up number) names nothing.
//
// Threads: any; one lock guards the table.
//
//   auto image = std::make_shared<Image>(...);
//   std::uint64_t address = LiveObjects::shared().add(image);
//   std::shared_ptr<Image> same = LiveObjects::shared().find<Image>(address);
//   LiveObjects::shared().remove(address);
class LiveObjects {
 public:
  static LiveObjects& shared();

  // Registers `object` (kept alive until remove()) and returns its address; adding it again
  // returns the same address.
  std::uint64_t add(std::shared_ptr<LiveObject> object);
  // Whether the address was held.
  bool remove(std::uint64_t address);
  std::shared_ptr<LiveObject> find(std::uint64_t address) const;
  // The object at `address` if it is a T (or derives from T); none otherwise.
  template <class T>
  std::shared_ptr<T> find(std::uint64_t address) const {
    return std::dynamic_pointer_cast<T>(find(address));
  }
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<LiveObject>> objects_;  // guarded by mutex_
};

}  // namespace native_bridge_node
