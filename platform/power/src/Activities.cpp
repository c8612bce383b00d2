#include <platform/power/Activities.h>

#include <stdexcept>
#include <utility>

#include "Holds.h"

namespace platform::power {
namespace {

// What logind keeps from happening while the activity runs: sleeping, and acting on idleness
// (which is what blanks the screen or suspends an idle machine on most desktops).
constexpr const char* kInhibitedOperations = "sleep:idle";
constexpr const char* kInhibitMode = "block";

class SystemToken final : public ActivityToken {
 public:
  SystemToken(std::unique_ptr<Hold> sleep, std::unique_ptr<Hold> screenSaver)
      : sleep_(std::move(sleep)), screenSaver_(std::move(screenSaver)) {}

 private:
  std::unique_ptr<Hold> sleep_;
  std::unique_ptr<Hold> screenSaver_;
};

class SystemActivities final : public Activities {
 public:
  BegunActivity beginActivity(const std::string& who, const std::string& why) override {
    BegunActivity begun;
    std::unique_ptr<Hold> sleep;
    std::unique_ptr<Hold> screenSaver;
    try {
      sleep = inhibitSleep(kInhibitedOperations, who, why, kInhibitMode);
    } catch (const std::exception& e) {
      begun.shortfalls.push_back(std::string("sleep: ") + e.what());
    }
    try {
      screenSaver = suspendScreenSaver();
    } catch (const std::exception& e) {
      begun.shortfalls.push_back(std::string("screen saver: ") + e.what());
    }
    begun.token = std::make_unique<SystemToken>(std::move(sleep), std::move(screenSaver));
    return begun;
  }
};

}  // namespace

std::shared_ptr<Activities> Activities::system() { return std::make_shared<SystemActivities>(); }

}  // namespace platform::power
