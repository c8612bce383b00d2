// MetadataUpdater: collects a recorder's per-session records and hands on the complete,
// ordered list whenever one changes.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace strovel {

// T is one of the Metadata session records. Calls run one at a time; the handler runs inside
// updateSession(), on the caller's thread, with the updater's lock held: it must not call back
// into the updater.
//
//   MetadataUpdater<Metadata::DisplaySession> updater;
//   updater.setUpdateMetadataHandler([&](const auto& sessions) { report(sessions); });
//   updater.updateSession(record, sessionIndex);
template <class T>
class MetadataUpdater {
 public:
  using Handler = std::function<void(const std::vector<T>&)>;

  void setUpdateMetadataHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    updateMetadata_ = std::move(handler);
  }

  // Stores the record under its session index (replacing an earlier one) and hands on every
  // stored record, by index ascending.
  void updateSession(T record, int index) {
    std::lock_guard lock(mutex_);
    sessions_.insert_or_assign(index, std::move(record));
    std::vector<T> ordered;
    ordered.reserve(sessions_.size());
    for (const auto& [i, session] : sessions_) ordered.push_back(session);
    if (updateMetadata_) {
      updateMetadata_(ordered);
    } else {
      std::fputs("WARNING: No metadata updater set\n", stdout);
      std::fflush(stdout);
    }
  }

 private:
  std::mutex mutex_;
  Handler updateMetadata_;     // guarded by mutex_
  std::map<int, T> sessions_;  // guarded by mutex_
};

}  // namespace strovel
