#pragma once
// SharedModels: one loaded copy of a weights file's network for every render of the process
// that uses it at the same time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace speech_nodes {

// A network's weights are read-only once loaded, and its runs take turns on it (each model keeps
// one enhancement at a time), so the renders in flight share one copy and one working set: a
// request for a file whose network some render still holds gets that network, else a new one
// from `load`; the network goes with its last holder. A second request for a file being loaded
// waits for that load rather than load it again. A file is the same while its device, inode,
// size and change time are; only regular files are shared (anything else goes to `load`, which
// refuses it). Threads: any.
class SharedModels {
 public:
  // The process's.
  static SharedModels& shared();

  template <class Model>
  std::shared_ptr<Model> get(const std::string& kind, const std::string& weights, uint64_t layout,
                             const std::function<std::shared_ptr<Model>()>& load) {
    return std::static_pointer_cast<Model>(
        getAny(kind, weights, layout, [&]() -> std::shared_ptr<void> { return load(); }));
  }

 private:
  // What a request names: the kind of network, the path and layout it was asked with, and the
  // file's identity.
  using Key =
      std::tuple<std::string, std::string, uint64_t, uint64_t, uint64_t, int64_t, int64_t, int64_t>;
  struct Slot {
    std::mutex loading;         // held while the network loads
    std::weak_ptr<void> model;  // guarded by SharedModels::mutex_
  };

  std::shared_ptr<void> getAny(const std::string& kind, const std::string& weights, uint64_t layout,
                               const std::function<std::shared_ptr<void>()>& load);

  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Slot>> slots_;  // guarded by mutex_
};

}  // namespace speech_nodes
