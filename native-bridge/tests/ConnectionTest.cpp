// The connection's bookkeeping under concurrency: ids, abort signals, invocations, effects, close.
#include <native_bridge/Connection.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <native_bridge/GroupRegistry.h>

#include "Eventually.h"
#include "TestGroups.h"

namespace native_bridge {
namespace {

// Collects a connection's outbound lines; waits are bounded only to fail instead of hanging.
class Lines {
 public:
  Connection::SendLine sender() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }
  // Waits until some line contains `needle`; returns it.
  std::string waitFor(const std::string& needle) {
    std::unique_lock lock(mutex_);
    std::string found;
    bool ok = cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& line : lines_) {
        if (line.find(needle) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no line with " << needle;
    return found;
  }
  std::size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

using testing::eventually;

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    connection_->close();
    // Every task ends once the close cancelled or failed it.
    EXPECT_TRUE(eventually([&] { return connection_.use_count() == 1; }));
  }

  std::shared_ptr<const GroupRegistry> registry_ =
      std::make_shared<const GroupRegistry>(exposedGroups<testing::Tests, testing::Isolated>());
  Lines lines_;
  std::shared_ptr<Connection> connection_ = Connection::make(registry_, lines_.sender());
};

constexpr const char* kSignal = R"(["$$tellaric:abort-signal",["s1",null,false]])";

// A call in the form clients write is read without parsing its envelope; with a blank after the
// brace the same message takes the full reading. Both must give the same answer, or none.
TEST(ConnectionReading, ACallReadsTheSameHoweverItIsSpelt) {
  auto registry =
      std::make_shared<const GroupRegistry>(exposedGroups<testing::Tests, testing::Isolated>());
  // {"read": whether the message could be read, "answer": its one line}
  auto answer = [&](const std::string& message) {
    Lines lines;
    auto connection = Connection::make(registry, lines.sender());
    bool read = connection->receive(message);
    std::string line;
    if (read) {
      EXPECT_TRUE(eventually([&] { return !lines.all().empty(); })) << message;
      EXPECT_TRUE(eventually([&] { return connection->runningCallCount() == 0; }));
      auto all = lines.all();
      EXPECT_EQ(all.size(), 1u) << message;
      if (!all.empty()) line = all.front();
    }
    connection->close();
    return std::make_pair(read, line);
  };
  struct Case {
    std::string message;
    std::string answerHas;  // empty: not readable, no answer
  };
  const Case cases[] = {
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"]})", R"("value":"hi")"},
      {R"({"t":"call","id":-7,"method":"tests.echo","args":["hi"]})", R"("id":-7,"value":"hi")"},
      {R"({"t":"call","id":0,"method":"tests.echo","args":["hi"]})", R"("id":0,)"},
      {R"({"t":"call","id":999999999999999999,"method":"tests.echo","args":["x"]})",
       R"("id":999999999999999999,)"},
      {R"({"t":"call","id":9223372036854775807,"method":"tests.echo","args":["x"]})",
       R"("id":9223372036854775807,)"},
      {R"({"t":"call","id":9223372036854775808,"method":"tests.echo","args":["x"]})", ""},
      {R"({"t":"call","id":01,"method":"tests.echo","args":["x"]})", ""},
      {R"({"t":"call","id":1.5,"method":"tests.echo","args":["x"]})", ""},
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"] })", R"("value":"hi")"},
      {R"({"t":"call","id":1,"method":"tests.ec\u0068o","args":["hi"]})", R"("value":"hi")"},
      {R"({"t":"call","id":1,"method":"tests.nope","args":[]})", "No exposed function"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":[1]})", "TypeError"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":[]})", "TypeError"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":null})", R"("t":"error","id":1)"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":5})", R"("t":"error","id":1)"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":["a\u0000b"]})", "for argument 0"},
      {R"({"t":"call","id":1,"method":"tests.watch","args":[]})", R"("t":"error","id":1)"},
      // A member after the arguments, even one repeated: the message is read in full.
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"],"method":"tests.nope"})",
       "No exposed function is called tests.nope"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"],"id":2})", R"("id":2,)"},
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"]}})", ""},
      {R"({"t":"call","id":1,"method":"tests.echo","args":["hi"])", ""},
      {R"({"t":"call","id":1,"method":"tests.echo","args":)", ""},
  };
  for (const Case& c : cases) {
    auto plain = answer(c.message);
    auto spelt = answer("{ " + c.message.substr(1));
    EXPECT_EQ(plain, spelt) << c.message;
    EXPECT_EQ(plain.first, !c.answerHas.empty()) << c.message;
    EXPECT_NE(plain.second.find(c.answerHas), std::string::npos)
        << c.message << " -> " << plain.second;
  }
}

TEST_F(ConnectionTest, OneSignalPassedToTwoCallsCancelsBothAndIsReleasedOnce) {
  connection_->receive(std::string(R"({"t":"call","id":1,"method":"tests.slow","args":[)") +
                       kSignal + "]}");
  connection_->receive(std::string(R"({"t":"call","id":2,"method":"tests.slow","args":[)") +
                       kSignal + "]}");
  connection_->receive(R"({"t":"abort","signalId":"s1"})");
  EXPECT_NE(lines_.waitFor(R"({"t":"error","id":1,)").find("AbortError"), std::string::npos);
  EXPECT_NE(lines_.waitFor(R"({"t":"error","id":2,)").find("AbortError"), std::string::npos);
  lines_.waitFor("releaseAbortSignal");
  EXPECT_TRUE(eventually([&] { return connection_->runningCallCount() == 0; }));
  EXPECT_EQ(lines_.count(R"({"t":"releaseAbortSignal","signalId":"s1"})"), 1u);
}

TEST_F(ConnectionTest, ReleasingOneCallsSignalKeepsTheOtherCancellable) {
  // Call 2 holds a signal under "s1" while call 1, with a later signal of that id, ends at once.
  connection_->receive(std::string(R"({"t":"call","id":2,"method":"tests.slow","args":[)") +
                       kSignal + "]}");
  connection_->receive(
      std::string(R"({"t":"call","id":1,"method":"tests.defaults","args":["p",null,)") + kSignal +
      "]}");
  lines_.waitFor(R"({"t":"result","id":1,)");
  EXPECT_TRUE(eventually([&] { return connection_->runningCallCount() == 1; }));
  EXPECT_EQ(lines_.count("releaseAbortSignal"), 0u);
  connection_->receive(R"({"t":"abort","signalId":"s1"})");
  lines_.waitFor(R"({"t":"error","id":2,)");
  lines_.waitFor("releaseAbortSignal");
  EXPECT_TRUE(eventually([&] { return connection_->runningCallCount() == 0; }));
  EXPECT_EQ(lines_.count("releaseAbortSignal"), 1u);
}

TEST_F(ConnectionTest, AnIdThatIsStillRunningIsRefusedWithoutAnAnswerUnderIt) {
  // A second answer under the id would read as the running one's: the refusal is only logged.
  struct Case {
    const char* first;
    const char* started;  // the line that shows the first one runs, or empty
    const char* second;
    const char* logged;
    const char* stop;  // ends the first one
    const char* ended;
  };
  const Case cases[] = {
      {R"({"t":"call","id":5,"method":"tests.slow","args":[]})", "",
       R"({"t":"call","id":5,"method":"tests.echo","args":["x"]})",
       "[error] A call with id 5 is already running; the second call was refused\n", nullptr,
       nullptr},
      {R"({"t":"startEffect","id":5,"method":"tests.watch","args":[)"
       R"(["$$tellaric:remote-callback",["cb",null]]]})",
       R"({"t":"effectStarted","id":5})",
       R"({"t":"startEffect","id":5,"method":"tests.countdown","args":[)"
       R"(["$$tellaric:remote-callback",["t",null]],1]})",
       "[error] An effect with id 5 is already running; the second start was refused\n",
       R"({"t":"stopEffect","id":5})", R"("args":["cleanup"])"},
  };
  for (const Case& c : cases) {
    auto connection = Connection::make(registry_, lines_.sender());
    connection->receive(c.first);
    if (*c.started != 0) lines_.waitFor(c.started);
    std::size_t before = lines_.count(R"("id":5)");
    ::testing::internal::CaptureStderr();
    connection->receive(c.second);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    EXPECT_EQ(connection->runningCallCount() + connection->runningEffectCount(), 1u);
    if (c.stop != nullptr) {
      connection->receive(c.stop);
      lines_.waitFor(c.ended);
    }
    connection->close();
    EXPECT_TRUE(eventually([&] { return connection.use_count() == 1; }));
    EXPECT_EQ(lines_.count(R"("id":5)"), before);  // nothing more under the id
    EXPECT_EQ(lines_.count("effectFailed"), 0u);
  }
}

TEST_F(ConnectionTest, AnInvocationWhoseArgumentCannotBeEncodedLeavesNoEntry) {
  connection_->receive(R"({"t":"call","id":1,"method":"tests.askNaN","args":[)"
                       R"(["$$tellaric:remote-callback",["q",null]]]})");
  std::string error = lines_.waitFor(R"({"t":"error","id":1,)");
  EXPECT_EQ(connection_->pendingInvocationCount(), 0u);
  EXPECT_EQ(lines_.count("invoke"), 0u);
  // The next awaited invocation still gets id 1.
  connection_->receive(R"({"t":"call","id":2,"method":"tests.ask","args":[)"
                       R"(["$$tellaric:remote-callback",["q",null]]]})");
  lines_.waitFor(R"("invocationId":1,)");
  connection_->receive(R"({"t":"callbackResult","invocationId":1,"value":21})");
  EXPECT_EQ(lines_.waitFor(R"({"t":"result","id":2,)"), R"({"t":"result","id":2,"value":42})");
}

TEST_F(ConnectionTest, CloseFailsWaitingInvocationsAndCleansUpEffectsOnce) {
  connection_->receive(R"({"t":"call","id":1,"method":"tests.ask","args":[)"
                       R"(["$$tellaric:remote-callback",["q",null]]]})");
  connection_->receive(R"({"t":"startEffect","id":2,"method":"tests.watch","args":[)"
                       R"(["$$tellaric:remote-callback",["cb",null]]]})");
  lines_.waitFor(R"("invocationId":1,)");
  lines_.waitFor(R"({"t":"effectStarted","id":2})");
  std::size_t before = lines_.all().size();
  connection_->close();
  connection_->receive(R"({"t":"stopEffect","id":2})");
  connection_->close();
  EXPECT_TRUE(eventually([&] { return connection_.use_count() == 1; }));
  EXPECT_EQ(lines_.all().size(), before);  // nothing at all after the close
  EXPECT_EQ(connection_->runningEffectCount(), 0u);
  EXPECT_EQ(connection_->pendingInvocationCount(), 0u);
}

TEST_F(ConnectionTest, StopsBeforeStartsAndDuringSetUp) {
  // stopEffect 9 before startEffect 9: nothing starts, nothing is sent.
  connection_->receive(R"({"t":"stopEffect","id":9})");
  connection_->receive(R"({"t":"startEffect","id":9,"method":"tests.watch","args":[)"
                       R"(["$$tellaric:remote-callback",["cb9",null]]]})");
  // A stop during a slow set-up: no line for the effect, its clean-up runs once set up.
  connection_->receive(R"({"t":"startEffect","id":10,"method":"tests.watch","args":[)"
                       R"(["$$tellaric:remote-callback",["cb10",null]],50]})");
  connection_->receive(R"({"t":"stopEffect","id":10})");
  lines_.waitFor(R"({"t":"invoke","callbackId":"cb10","invocationId":null,"args":["cleanup"]})");
  lines_.waitFor(R"({"t":"releaseCallback","callbackId":"cb10"})");
  EXPECT_EQ(lines_.count("effectStarted"), 0u);
  EXPECT_EQ(lines_.count("cb9\",\"invocationId"), 0u);
  EXPECT_EQ(connection_->runningEffectCount(), 0u);
  // A stop for an id not above the highest started one is not remembered.
  connection_->receive(R"({"t":"stopEffect","id":4})");
  connection_->receive(R"({"t":"startEffect","id":4,"method":"tests.countdown","args":[)"
                       R"(["$$tellaric:remote-callback",["t",null]],1]})");
  lines_.waitFor(R"({"t":"effectEnded","id":4})");
}

TEST_F(ConnectionTest, AnswersReachTheirOwnCallersInAnyOrder) {
  connection_->receive(R"({"t":"call","id":1,"method":"tests.askBoth","args":[)"
                       R"(["$$tellaric:remote-callback",["q",null]]]})");
  std::string first = lines_.waitFor(R"("args":["first"])");
  std::string second = lines_.waitFor(R"("args":["second"])");
  auto idOf = [](const std::string& line) {
    auto at = line.find("\"invocationId\":") + 15;
    return line.substr(at, line.find(',', at) - at);
  };
  connection_->receive(R"({"t":"callbackResult","invocationId":)" + idOf(second) +
                       R"(,"value":"two"})");
  connection_->receive(R"({"t":"callbackResult","invocationId":)" + idOf(first) +
                       R"(,"value":"one"})");
  connection_->receive(R"({"t":"callbackResult","invocationId":)" + idOf(first) +
                       R"(,"value":"again"})");
  EXPECT_EQ(lines_.waitFor(R"({"t":"result","id":1,)"),
            R"({"t":"result","id":1,"value":["one","two"]})");
}

TEST_F(ConnectionTest, IdsOfEndedCallsServeAgainAndEveryCallIsAnsweredOnce) {
  // The table reuses the entries of ended calls: an id is free again once its answer is out,
  // and a reused entry never answers or refuses for the call it held before.
  constexpr int kRounds = 300;
  constexpr int kIds = 8;
  for (int round = 0; round < kRounds; ++round) {
    for (int id = 1; id <= kIds; ++id) {
      connection_->receive(R"({"t":"call","id":)" + std::to_string(id) +
                           R"(,"method":"tests.echo","args":["r)" + std::to_string(round) + "\"]}");
    }
    for (int id = 1; id <= kIds; ++id) {
      lines_.waitFor(R"({"t":"result","id":)" + std::to_string(id) + R"(,"value":"r)" +
                     std::to_string(round) + "\"}");
    }
    ASSERT_TRUE(eventually([&] { return connection_->runningCallCount() == 0; }));
  }
  EXPECT_EQ(lines_.all().size(), static_cast<std::size_t>(kRounds * kIds));
}

TEST_F(ConnectionTest, AnIdServesAgainTheMomentItsAnswerIsOut) {
  // Only the answer tells the application that an id is free: a call under it sent right after
  // the answer starts, however soon it comes (an ended call leaves the table lazily).
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    const std::string value = "r" + std::to_string(round);
    connection_->receive(R"({"t":"call","id":7,"method":"tests.echo","args":[")" + value + "\"]}");
    lines_.waitFor(R"({"t":"result","id":7,"value":")" + value + "\"}");
  }
  EXPECT_EQ(lines_.all().size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace native_bridge
