// External device discovery over a scripted capture session and scripted mobile notifications,
// on a run loop of the test's own: warm-up, merging, availability and the grace period.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <Tarnwell/ExternalDeviceDiscovery.h>
#include <platform/concurrency/Task.h>

#include "ScriptedCaptureSession.h"

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using platform::capture::CaptureDevice;
using platform::capture::CaptureMediaType;
using platform::devices::MobileDeviceNotification;

// Notifications the test sends, delivered to the observer's handler.
class ScriptedMobileEvents : public platform::devices::MobileDeviceEvents {
 public:
  platform::concurrency::Observation subscribe(
      std::function<void(const MobileDeviceNotification&)> handler) override {
    return signal_.subscribe(std::move(handler));
  }
  void send(const MobileDeviceNotification& n) { signal_.send(n); }

 private:
  platform::concurrency::Signal<MobileDeviceNotification> signal_;
};

// The loop runs on a thread of its own, so the observer and the discovery are made and destroyed
// on it through onLoop, while the test thread sends events and reads streams. A phone and its
// capture device carry the same identifier in the two sources, and the lists are expected to hold
// one entry for both.
class ExternalDeviceDiscoveryTest : public ::testing::Test {
 protected:
  ExternalDeviceDiscoveryTest() : loopThread_([this] { loop_.run(); }) {}
  ~ExternalDeviceDiscoveryTest() override {
    // The discovery is made with a reference to the observer and so goes first. This has to happen
    // before stop(): onLoop waits for a posted task, and on a loop that no longer runs it would
    // wait for ever.
    onLoop([&] {
      discovery_.reset();
      observer_.reset();
    });
    loop_.stop();
    loopThread_.join();
  }

  // Runs f on the loop and returns when it has finished. The wait is what makes the captures by
  // reference valid, since f and done live in this frame. Calling it from the loop's own thread
  // would deadlock: the posted task could not start while its caller waits.
  template <class F>
  void onLoop(F f) {
    std::promise<void> done;
    loop_.post([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void start() {
    onLoop([&] {
      observer_ = std::make_unique<AppleMobileDeviceObserver>(loop_, events_);
      discovery_ = std::make_unique<ExternalDeviceDiscovery>(loop_, session_, *observer_);
    });
    // The observer subscribes from the loop: wait for that turn.
    onLoop([] {});
  }

  static CaptureDevice capture(const std::string& id, bool suspended = false) {
    return {id, "Capture " + id, "", {CaptureMediaType::muxed}, suspended, {}};
  }

  std::optional<ExternalDeviceDiscovery::List> attachPhone(
      platform::concurrency::ObservedStream<ExternalDeviceDiscovery::List>& stream);

  static MobileDeviceNotification attached(const std::string& id, bool paired = true) {
    return {1,
            id,
            paired,
            {{"ProductType", "iPhone15,2"},
             {"DeviceName", "Phone " + id},
             {"DeviceEnclosureColor", "#1"},
             {"MarketingName", "iPhone 14 Pro"}}};
  }

  // Declared before loopThread_, because members are initialised in this order and the thread
  // calls loop_.run() as soon as it exists.
  platform::concurrency::RunLoop loop_;
  std::thread loopThread_;
  std::shared_ptr<testing::ScriptedCaptureSession> session_ =
      std::make_shared<testing::ScriptedCaptureSession>();
  std::shared_ptr<ScriptedMobileEvents> events_ = std::make_shared<ScriptedMobileEvents>();
  std::unique_ptr<AppleMobileDeviceObserver> observer_;
  std::unique_ptr<ExternalDeviceDiscovery> discovery_;
};

// The next list, waiting up to `limit`; none when none came.
std::optional<ExternalDeviceDiscovery::List> nextWithin(
    platform::concurrency::ObservedStream<ExternalDeviceDiscovery::List>& stream,
    std::chrono::milliseconds limit) {
  // next() can block for as long as nothing is sent, so it runs in a task and this thread polls it
  // every 5 ms. The limit is therefore a ceiling: a list that comes after 20 ms is returned then,
  // even with a limit of 30 s.
  auto task =
      platform::concurrency::startDetachedTask([stream] { return stream.next(); }, "test-next");
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!task.isFinished() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  if (!task.isFinished()) {
    // The reader is cancelled and waited for, because one left behind could take the next list
    // away from a later call on the same stream.
    task.cancel();
    task.wait();
    return std::nullopt;
  }
  return task.value();
}

TEST_F(ExternalDeviceDiscoveryTest, WithNothingAttachedTheFirstListIsTheEmptyOneAfterTheWarmup) {
  const auto started = std::chrono::steady_clock::now();
  start();
  auto stream = discovery_->updates();
  auto first = nextWithin(stream, 30s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, ExternalDeviceDiscovery::kWarmup);
  // A stream made after the warm-up has the current list at once.
  auto later = discovery_->updates();
  EXPECT_TRUE(nextWithin(later, 30s));
}

// Attaches the phone "A" with its capture device; the last of the lists that announce it.
std::optional<ExternalDeviceDiscovery::List> ExternalDeviceDiscoveryTest::attachPhone(
    platform::concurrency::ObservedStream<ExternalDeviceDiscovery::List>& stream) {
  events_->send(attached("A"));
  session_->set({capture("A")});
  auto list = nextWithin(stream, 30s);
  // The two sources report separately, so the lists can pass through an intermediate state.
  // Reading goes on until 100 ms bring nothing more, and the last list is the settled one. An
  // empty result means that no list came within 30 s.
  while (list) {
    auto more = nextWithin(stream, 100ms);
    if (!more) break;
    list = more;
  }
  return list;
}

TEST_F(ExternalDeviceDiscoveryTest, AKnownDeviceEndsTheWarmupAvailableWithItsNames) {
  start();
  auto stream = discovery_->updates();
  auto list = attachPhone(stream);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& d = list->front();
  EXPECT_EQ(d.id, "A");
  // The name comes from the notification's DeviceName; the capture device calls itself "Capture
  // A".
  EXPECT_EQ(d.localizedName, "Phone A");
  EXPECT_EQ(d.availability, DeviceAvailability::available);
  ASSERT_TRUE(d.model);
  EXPECT_EQ(d.model->localizedMarketingName, "iPhone 14 Pro");
  EXPECT_EQ(d.finish, DeviceFinish::black);
  EXPECT_EQ(d.localizedFinishMarketingName, "Space Black");
}

TEST_F(ExternalDeviceDiscoveryTest, AShortLossChangesNothingALongerOneRemovesTheDevice) {
  start();
  auto stream = discovery_->updates();
  auto list = attachPhone(stream);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->front().availability, DeviceAvailability::available);

  // Gone and back before any pass could see 0.35 s pass: nothing is announced, not even by
  // the grace timer's pass.
  session_->set({});
  session_->set({capture("A")});
  EXPECT_FALSE(nextWithin(stream, 1500ms));

  // Gone for good: the timer's pass applies the loss once.
  session_->set({});
  auto lost = nextWithin(stream, 30s);
  ASSERT_TRUE(lost);
  // This phone's capture device has been seen and lost. A paired phone whose capture device has
  // not appeared yet gets pairedNeedsReconnect instead, as the first step of the availability test
  // shows.
  EXPECT_EQ(lost->front().availability, DeviceAvailability::pairedNeedsConnect);
  EXPECT_FALSE(nextWithin(stream, 600ms));
}

TEST_F(ExternalDeviceDiscoveryTest, AvailabilityFollowsPairingConnectionAndSuspension) {
  start();
  auto stream = discovery_->updates();
  events_->send(attached("A", /*paired=*/false));
  auto list = nextWithin(stream, 30s);  // the warm-up times out: no capture device
  while (auto more = nextWithin(stream, 200ms)) list = more;
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().availability, DeviceAvailability::notPaired);

  // Each step with the availability it leads to; none when nothing changes and no list is sent.
  struct Step {
    std::function<void()> act;
    std::optional<DeviceAvailability> expected;
  };
  // The steps build on each other, so their order matters. The detachment in the fourth changes
  // nothing because the suspended capture device is still there; when the fifth removes that one
  // too, the phone has neither connection left and becomes notConnected.
  const Step steps[] = {
      {[&] { events_->send(attached("A", true)); }, DeviceAvailability::pairedNeedsReconnect},
      {[&] { session_->set({capture("A")}); }, DeviceAvailability::available},
      {[&] { session_->set({capture("A", true)}); }, DeviceAvailability::unknownSuspended},
      {[&] {
         events_->send({2, "A", false, {}});
       },
       std::nullopt},  // still listed
      {[&] { session_->set({}); }, DeviceAvailability::notConnected},
  };
  for (const auto& step : steps) {
    step.act();
    if (!step.expected) {
      EXPECT_FALSE(nextWithin(stream, 300ms));
      continue;
    }
    auto next = nextWithin(stream, 30s);
    while (auto more = nextWithin(stream, 100ms)) next = more;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->front().availability, step.expected);
  }
}

TEST_F(ExternalDeviceDiscoveryTest, DevicesComeByNameThenIdentifierAndNeverLeave) {
  start();
  auto stream = discovery_->updates();
  auto named = [](const std::string& id, const std::string& name) {
    return MobileDeviceNotification{1, id, true, {{"DeviceName", name}}};
  };
  // Sent as b, a, z, so that arrival order differs from the expected one: Alpha sorts before Same,
  // and the two equal names are ordered by identifier.
  events_->send(named("b", "Same"));
  events_->send(named("a", "Same"));
  events_->send(named("z", "Alpha"));
  events_->send({2, "z", false, {}});  // detached: still listed
  std::optional<ExternalDeviceDiscovery::List> list = nextWithin(stream, 30s);
  while (auto more = nextWithin(stream, 200ms)) list = more;
  ASSERT_TRUE(list);
  std::vector<std::string> order;
  for (const auto& d : *list) order.push_back(d.localizedName + "/" + d.id);
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha/z", "Same/a", "Same/b"}));
  // The front entry is z: its detachment came with no properties, and the name Alpha it sorts by
  // was kept.
  EXPECT_EQ(list->front().availability, DeviceAvailability::notConnected);
}

TEST(AppleMobileDeviceObserverTest, RecordsKeepWhatEarlierNotificationsBrought) {
  platform::concurrency::RunLoop unused;
  // The loop never runs and there is no event source: the test calls handleNotification itself, on
  // its own thread.
  AppleMobileDeviceObserver observer(unused, nullptr);
  auto note = [&](NotificationType type, bool paired, std::map<std::string, std::string> p) {
    observer.handleNotification({type, "U", paired, std::move(p)});
    return observer.devices().at("U");
  };
  auto d = note(NotificationType::attached, false, {{"MarketingName", "iPhone 14 Pro"}});
  EXPECT_EQ(d.deviceName, "U");
  EXPECT_TRUE(d.isConnected);
  EXPECT_FALSE(d.isPaired);
  d = note(NotificationType::paired, false, {{"DeviceName", "Mine"}});
  // The notification's flag is false here: the type paired is enough to set the record's.
  EXPECT_TRUE(d.isPaired);
  EXPECT_EQ(d.deviceName, "Mine");
  EXPECT_EQ(d.marketingName, "iPhone 14 Pro");
  d = note(NotificationType::detached, false, {});
  EXPECT_FALSE(d.isConnected);
  EXPECT_FALSE(d.isPaired);
  EXPECT_EQ(observer.devices().size(), 1u);
  for (std::int32_t code : {0, 5, -7}) {
    EXPECT_EQ(notificationType(code), NotificationType::other);
    // The first of these codes finds the record detached and unpaired, so it is the one that shows
    // an unknown type setting both flags; the other two find them already true.
    d = note(notificationType(code), true, {});
    EXPECT_TRUE(d.isConnected);
    EXPECT_TRUE(d.isPaired);
  }

  // A stream made now yields nothing until the next notification, then every record.
  auto stream = observer.updates();
  note(NotificationType::attached, true, {});
  observer.handleNotification({NotificationType::attached, "V", false, {}});
  auto first = stream.next();
  ASSERT_TRUE(first);
  // V was recorded before this read, yet the list holds U alone: each notification queues its own
  // list as of that moment.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().uniqueID, "U");
  auto second = stream.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 2u);
}

}  // namespace
}  // namespace tarnwell
