// TestLog: a private kit logger at trace level that keeps every message, for the timing tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Tarnwell/Logger.h>
#include <Tarnwell/TWLogger.h>

namespace tarnwell::test {

class TestLog {
 public:
  TestLog();

  Logger logger(const std::string& category = "Test") { return Logger(&twLogger_, category); }

  std::vector<TWLogger::LogMessage> messages();
  int count(const std::string& message);
  // Waits (up to a generous bound, a failure guard only) until `message` was logged `times`.
  bool waitFor(const std::string& message, int times = 1);

 private:
  TWLogger twLogger_;
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<TWLogger::LogMessage> messages_;  // guarded by mutex_
  TWLogger::Registration registration_;
};

}  // namespace tarnwell::test
