#include "TestLog.h"

namespace tarnwell::test {

TestLog::TestLog() {
  twLogger_.setLogLevel(TWLogLevel::trace);
  registration_ = twLogger_.addLogHandler(TWLogger::HandlerMode::realtime,
                                          [this](const TWLogger::LogMessage& message) {
                                            {
                                              std::lock_guard lock(mutex_);
                                              messages_.push_back(message);
                                            }
                                            logged_.notify_all();
                                          });
}

std::vector<TWLogger::LogMessage> TestLog::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

int TestLog::count(const std::string& message) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& m : messages_) n += m.message == message;
  return n;
}

bool TestLog::waitFor(const std::string& message, int times) {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, std::chrono::seconds(20), [&] {
    int n = 0;
    for (const auto& m : messages_) n += m.message == message;
    return n >= times;
  });
}

}  // namespace tarnwell::test
