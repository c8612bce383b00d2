// The device lookup: a listed device at once with a probe that only logs, the direct lookup
// otherwise, and the watchdog that ends the process when the direct lookup blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

using namespace std::chrono_literals;
using platform::capture::CaptureDevice;
using platform::capture::CaptureMediaType;

// Lists `listed`; the direct lookup finds `direct` after `delay`.
class LookupSession : public platform::capture::CaptureDeviceSession {
 public:
  std::vector<CaptureDevice> listed;
  std::vector<CaptureDevice> direct;
  // The sleep happens inside deviceWithUniqueID, on the calling thread, so a long delay stands for
  // a lookup that blocks.
  std::chrono::milliseconds delay{0};
  // Atomic because the lookup may run on another thread than the test that reads the count.
  std::atomic<int> directLookups{0};

  std::vector<CaptureDevice> devices() override { return listed; }
  std::optional<std::string> defaultDeviceID() override { return std::nullopt; }
  // The callback is dropped, so no change is ever announced to the code under test.
  platform::concurrency::Observation observeChanges(std::function<void()>) override { return {}; }
  std::optional<CaptureDevice> deviceWithUniqueID(const std::string& id) override {
    // Counted before the sleep, so a lookup that is still blocked is already included.
    ++directLookups;
    std::this_thread::sleep_for(delay);
    for (const auto& d : direct) {
      if (d.uniqueID == id) return d;
    }
    return std::nullopt;
  }
};

CaptureDevice camera(const std::string& id, const std::string& name) {
  return {id, name, "", {CaptureMediaType::video}, false, {}};
}

// The logger's handler and waitFor() share one sink. It is declared before the logger because the
// logger's initialiser uses it.
struct Fixture {
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  platform::log::Logger logger{"test", std::make_unique<testing::CapturingLogHandler>(sink)};
  std::shared_ptr<LookupSession> session = std::make_shared<LookupSession>();

  // Waits until a record with `message` is there; returns it.
  std::optional<testing::LogRecord> waitFor(const std::string& message,
                                            std::chrono::seconds limit = 30s) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        // The inner block releases the lock before the sleep, so threads that log can add records
        // between two polls.
        std::lock_guard lock(sink->mutex);
        for (const auto& r : sink->records) {
          // Returns a copy of the earliest match, which stays valid after the lock is gone and the
          // list grows.
          if (r.message == message) return r;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    // Running out of time gives an empty optional, which the callers turn into a test failure.
    return std::nullopt;
  }
};

// The direct list stays empty, so the probe itself finds nothing. The result and the logged
// "Second (b)" can therefore only come from the listed devices.
TEST(CaptureDeviceLookupTest, AListedDeviceComesAtOnceAndItsProbeOnlyLogs) {
  Fixture f;
  f.session->listed = {camera("a", "First"), camera("b", "Second"), camera("b", "Twin")};
  f.session->delay = 200ms;
  auto found = device(f.session, "b", f.logger, "WebcamRecorder: w1",
                      [](const StrovelError&, const platform::log::Logger&) { FAIL(); });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->localizedName, "Second");  // the first of two with the ID
  // Waiting for this record first makes sure the probe has done its lookup before the count is
  // read below.
  auto probe = f.waitFor(
      "AVCaptureDevice(uniqueID:) has returned when device was also found in discovery session.");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->source, "WebcamRecorder: w1");
  EXPECT_EQ(probe->metadata.at("captureDevice").description(), "Second (b)");
  EXPECT_EQ(f.session->directLookups, 1);
}

TEST(CaptureDeviceLookupTest, AnUnlistedDeviceIsLookedUpDirectly) {
  Fixture f;
  f.session->listed = {camera("a", "First")};
  f.session->direct = {camera("monitor", "Monitor of Sink")};
  struct Case {
    std::string id;
    bool found;
  };
  // The order matters for the log checks below: waitFor() returns the first match, so "monitor"
  // has to be looked up before "absent".
  for (const Case& c : {Case{"monitor", true}, Case{"absent", false}}) {
    auto result = device(f.session, c.id, f.logger, "MicrophoneRecorder: m",
                         [](const StrovelError&, const platform::log::Logger&) { FAIL(); });
    EXPECT_EQ(result.has_value(), c.found) << c.id;
  }
  auto notice = f.waitFor(
      "Could not find device for ID in discovery session. Creating AVCaptureDevice with uniqueID.");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->metadata.at("devices").description(), "[First (a)]");
  auto returned = f.waitFor("AVCaptureDevice(uniqueID:) has returned.");
  ASSERT_TRUE(returned);
  EXPECT_EQ(returned->metadata.at("captureDevice").description(), "Monitor of Sink (monitor)");

  // With an empty session the list is empty.
  Fixture empty;
  // Only the log is of interest here, so the result is ignored. Both lists are empty and the
  // lookup finds nothing.
  device(empty.session, "x", empty.logger, "s",
         [](const StrovelError&, const platform::log::Logger&) { FAIL(); });
  auto emptyNotice = empty.waitFor(
      "Could not find device for ID in discovery session. Creating AVCaptureDevice with uniqueID.");
  ASSERT_TRUE(emptyNotice);
  EXPECT_EQ(emptyNotice->metadata.at("devices").description(), "[]");
}

TEST(CaptureDeviceLookupTest, ABlockedDirectLookupEndsTheProcessWithItsErrorRecord) {
  Fixture f;
  f.session->direct = {camera("slow", "Slow")};
  // Longer than the watchdog waits, yet finite, so device() can still return and the test can go
  // on.
  f.session->delay = 4s;
  // The timeout action may run on another thread than the test, so the mutex guards `reported`
  // both where it is written and where it is read.
  std::mutex mutex;
  std::optional<StrovelError> reported;
  auto result = device(f.session, "slow", f.logger, "ExternalDeviceRecorder: e",
                       [&](const StrovelError& error, const platform::log::Logger&) {
                         std::lock_guard lock(mutex);
                         reported = error;
                       });
  EXPECT_TRUE(result);  // the stand-in action does not end the process
  std::lock_guard lock(mutex);
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->type(), StrovelError::ErrorType::internalError);
  EXPECT_EQ(reported->message(), "Timeout accessing webcam AVCaptureDevice: slow");
  EXPECT_EQ(reported->errorTitle(),
            "internalError: Timeout accessing webcam AVCaptureDevice: slow");
}

// The same 4 s delay as in the blocked lookup, but the device is listed, so the timeout must only
// log and the FAIL() action must not run.
TEST(CaptureDeviceLookupTest, ASlowProbeOnlyWarns) {
  Fixture f;
  f.session->listed = {camera("a", "First")};
  f.session->delay = 4s;
  EXPECT_TRUE(device(f.session, "a", f.logger, "s",
                     [](const StrovelError&, const platform::log::Logger&) { FAIL(); }));
  // The two records come in this order: the warning while the lookup still sleeps, the other after
  // the 4 s. The 30 s limit of waitFor() covers both.
  EXPECT_TRUE(f.waitFor(
      "AVCaptureDevice was found in discovery session. But timeout accessing AVCaptureDevice "
      "with uniqueID."));
  EXPECT_TRUE(f.waitFor(
      "AVCaptureDevice(uniqueID:) has returned when device was also found in discovery session."));
}

}  // namespace
}  // namespace strovel
