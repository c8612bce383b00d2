/*
 * Records activities in memory and asks nothing of the system: a begin and its end each add a line
 * to one event list and move a count of what is held. beginActivity answers at once with the
 * shortfalls last set by reportShortfalls, then returns a token whose destruction records the end.
 */
#include <platform/power/ScriptedActivities.h>

namespace platform::power {

class ScriptedActivities::Token final : public ActivityToken {
 public:
  Token(std::weak_ptr<ScriptedActivities> owner, std::string name)
      : owner_(std::move(owner)), name_(std::move(name)) {}
  ~Token() override {
    if (auto owner = owner_.lock()) owner->ended(name_);
  }

 private:
  // Weak, so a token may outlive the activities; its end then goes unrecorded.
  std::weak_ptr<ScriptedActivities> owner_;
  std::string name_;
};

std::unique_ptr<ActivityToken> ScriptedActivities::beginActivity(const std::string& who,
                                                                 const std::string& why,
                                                                 SettledHandler onSettled) {
  std::string name = who + ": " + why;
  Shortfalls shortfalls;
  {
    std::lock_guard lock(mutex_);
    events_.push_back("begin " + name);
    ++held_;
    shortfalls = shortfalls_;
  }
  // Called with the lock released, so the handler may itself call events() or held().
  onSettled(std::move(shortfalls));
  return std::make_unique<Token>(weak_from_this(), std::move(name));
}

void ScriptedActivities::ended(const std::string& name) {
  std::lock_guard lock(mutex_);
  events_.push_back("end " + name);
  --held_;
}

void ScriptedActivities::reportShortfalls(Shortfalls shortfalls) {
  std::lock_guard lock(mutex_);
  shortfalls_ = std::move(shortfalls);
}

std::vector<std::string> ScriptedActivities::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int ScriptedActivities::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace platform::power
