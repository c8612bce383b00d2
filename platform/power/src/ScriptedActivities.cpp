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
  std::weak_ptr<ScriptedActivities> owner_;
  std::string name_;
};

BegunActivity ScriptedActivities::beginActivity(const std::string& who, const std::string& why) {
  std::string name = who + ": " + why;
  std::lock_guard lock(mutex_);
  events_.push_back("begin " + name);
  ++held_;
  return {std::make_unique<Token>(weak_from_this(), std::move(name)), shortfalls_};
}

void ScriptedActivities::ended(const std::string& name) {
  std::lock_guard lock(mutex_);
  events_.push_back("end " + name);
  --held_;
}

void ScriptedActivities::reportShortfalls(std::vector<std::string> shortfalls) {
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
