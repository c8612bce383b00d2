// ScriptedActivities: activities for tests, which remember what was begun and ended and report
// the shortfalls the test gives them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <platform/power/Activities.h>

namespace platform::power {

// Every activity settles at once, before beginActivity() returns. Threads: any.
//
//   auto activities = std::make_shared<ScriptedActivities>();
//   activities->reportShortfalls({"sleep: no system bus"});
//   ... the code under test begins and ends an activity ...
//   EXPECT_EQ(activities->events(), (std::vector<std::string>{"begin strovel: Recording screen",
//                                                            "end strovel: Recording screen"}));
class ScriptedActivities final : public Activities,
                                 public std::enable_shared_from_this<ScriptedActivities> {
 public:
  std::unique_ptr<ActivityToken> beginActivity(const std::string& who, const std::string& why,
                                               SettledHandler onSettled) override;

  // What every later beginActivity() reports as not held.
  void reportShortfalls(Shortfalls shortfalls);
  // "begin <who>: <why>" and "end <who>: <why>", in the order they happened.
  std::vector<std::string> events() const;
  // The activities begun and not yet ended.
  int held() const;

 private:
  class Token;
  void ended(const std::string& name);

  mutable std::mutex mutex_;
  Shortfalls shortfalls_;            // guarded by mutex_
  std::vector<std::string> events_;  // guarded by mutex_
  int held_ = 0;                     // guarded by mutex_
};

}  // namespace platform::power
