/*
 * A mutex-guarded table from address to shared owner, which keeps each registered object alive
 * until it is removed.
 */
#include <native_bridge_node/LiveObjects.h>

namespace native_bridge_node {

LiveObjects& LiveObjects::shared() {
  static LiveObjects* objects = new LiveObjects();  // never destroyed: calls may outlive main
  return *objects;
}

std::uint64_t LiveObjects::add(std::shared_ptr<LiveObject> object) {
  auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object.get()));
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so adding an object twice still takes only one
  // remove().
  objects_.emplace(address, std::move(object));
  return address;
}

bool LiveObjects::remove(std::uint64_t address) {
  // Declared before the lock, so it is destroyed after it: a destructor that calls the registry
  // would otherwise deadlock.
  std::shared_ptr<LiveObject> removed;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = objects_.find(address);
  if (it == objects_.end()) return false;
  removed = std::move(it->second);
  objects_.erase(it);
  return true;
}

std::shared_ptr<LiveObject> LiveObjects::find(std::uint64_t address) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(address);
  return it == objects_.end() ? nullptr : it->second;
}

std::size_t LiveObjects::count() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

}  // namespace native_bridge_node
