#include <platform/power/Activities.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <platform/concurrency/Task.h>

#include "Holds.h"

namespace platform::power {
namespace {

// What logind keeps from happening while the activity runs: sleeping, and acting on idleness
// (which is what blanks the screen or suspends an idle machine on most desktops).
constexpr const char* kInhibitedOperations = "sleep:idle";
constexpr const char* kInhibitMode = "block";

// The inhibitor of one activity, shared by its token and the thread that asks logind for it.
struct Inhibition {
  std::mutex mutex;
  std::condition_variable reported;
  bool ended = false;           // guarded by mutex: the token is gone
  bool reporting = false;       // guarded by mutex: onSettled runs
  std::unique_ptr<Hold> sleep;  // guarded by mutex
};

class SystemToken final : public ActivityToken {
 public:
  SystemToken(std::shared_ptr<Inhibition> inhibition, std::unique_ptr<Hold> screenSaver)
      : inhibition_(std::move(inhibition)), screenSaver_(std::move(screenSaver)) {}
  ~SystemToken() override {
    std::unique_ptr<Hold> sleep;
    {
      std::unique_lock lock(inhibition_->mutex);
      inhibition_->ended = true;
      inhibition_->reported.wait(lock, [this] { return !inhibition_->reporting; });
      sleep = std::move(inhibition_->sleep);
    }
    // Both let go here, outside the lock.
  }

 private:
  const std::shared_ptr<Inhibition> inhibition_;
  std::unique_ptr<Hold> screenSaver_;
};

// Asks logind for the inhibitor, keeps it for the token unless that is gone, and tells the
// activity's shortfalls (the screen saver's, found before, after the inhibitor's).
void inhibit(const std::shared_ptr<Inhibition>& inhibition, const std::string& busAddress,
             const std::string& who, const std::string& why,
             const std::optional<std::string>& screenSaverShortfall,
             const SettledHandler& onSettled) {
  Shortfalls shortfalls;
  std::unique_ptr<Hold> sleep;
  try {
    sleep = inhibitSleep(busAddress, kInhibitedOperations, who, why, kInhibitMode);
  } catch (const std::exception& e) {
    shortfalls.push_back(std::string("sleep: ") + e.what());
  }
  if (screenSaverShortfall) shortfalls.push_back(*screenSaverShortfall);
  {
    std::lock_guard lock(inhibition->mutex);
    if (inhibition->ended) return;  // the inhibitor, if any, goes on the way out
    inhibition->sleep = std::move(sleep);
    inhibition->reporting = true;
  }
  try {
    onSettled(std::move(shortfalls));
  } catch (...) {
    // What the caller does with the news cannot end the activity.
  }
  {
    std::lock_guard lock(inhibition->mutex);
    inhibition->reporting = false;
  }
  inhibition->reported.notify_all();
}

class SystemActivities final : public Activities {
 public:
  std::unique_ptr<ActivityToken> beginActivity(const std::string& who, const std::string& why,
                                               SettledHandler onSettled) override {
    std::unique_ptr<Hold> screenSaver;
    std::optional<std::string> screenSaverShortfall;
    try {
      screenSaver = suspendScreenSaver();
    } catch (const std::exception& e) {
      screenSaverShortfall = std::string("screen saver: ") + e.what();
    }
    auto inhibition = std::make_shared<Inhibition>();
    // The environment is read here, never on the other thread.
    platform::concurrency::startDetachedTask(
        [inhibition, bus = systemBusAddress(), who, why, screenSaverShortfall,
         onSettled = std::move(onSettled)] {
          inhibit(inhibition, bus, who, why, screenSaverShortfall, onSettled);
        },
        "sleep-inhibitor");
    return std::make_unique<SystemToken>(std::move(inhibition), std::move(screenSaver));
  }
};

}  // namespace

std::shared_ptr<Activities> Activities::system() { return std::make_shared<SystemActivities>(); }

}  // namespace platform::power
