/*
 * Checks how a SessionBoundedRetimer fits a stream of timed items into the bounds of a Session, so
 * that output begins exactly at the start and ends exactly at the end. Items go in through
 * append(), and what the retimer passes on reaches a handler, which has to be set before the first
 * item is due. The Session is shared with the retimer, so its bounds can still move while items
 * arrive. Most tests use a Fixture that records each handler call for comparison.
 */
#include <strovel/Session/SessionBoundedRetimer.h>

#include <gtest/gtest.h>

#include <thread>

namespace strovel {
namespace {

using platform::media::MediaTime;
using Position = SessionBoundedRetimerItemPosition;

// Times are compared exactly, which works because the test times fall on whole ticks of the
// timescale used by at().
struct Emitted {
  Position position;
  int item;
  double seconds;
  bool operator==(const Emitted&) const = default;
};

// Lets a failed comparison print readable items.
std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << caseName(e.position) << " " << e.item << " @" << e.seconds;
}

// At 600 ticks a second, a hundredth of a second is 6 whole ticks, so times such as 100.02 (tick
// 60012) are exact.
MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

struct Fixture {
  // Declared before the retimer, whose initializer uses it.
  std::shared_ptr<Session> session;
  SessionBoundedRetimer<int> retimer;
  std::vector<Emitted> emitted;

  Fixture(double from, double until, int64_t capacity = 3)
      : session(std::make_shared<Session>(from, until)), retimer(session, capacity) {
    retimer.setHandler([this](Position p, const int& item, const MediaTime& t) {
      emitted.push_back({p, item, t.seconds()});
    });
  }
  // Items are numbered by their time in hundredths.
  void append(double seconds) { retimer.append(int(std::lround(seconds * 100)), at(seconds)); }
};

TEST(SessionTest, BoundsAndDescription) {
  Session session(100, 110);
  EXPECT_TRUE(session.contains(100));
  // The start belongs to the session and the end does not.
  EXPECT_TRUE(session.contains(109.999));
  EXPECT_FALSE(session.contains(110));
  EXPECT_FALSE(session.contains(99.999));
  // Moves the end from 110 to 105.5, so the description must show a duration of 5.5.
  session.stop(105.5);
  EXPECT_EQ(session.recordUntil(), 105.5);
  const std::string text = session.debugDescription();
  // rfind from position 0 finds a match only at the very beginning, so this tests the prefix.
  EXPECT_EQ(text.rfind("\nfrom:     100.000  ", 0), 0u) << text;
  EXPECT_NE(text.find("\nuntil:    105.500  "), std::string::npos) << text;
  EXPECT_NE(text.find("\nduration: 5.500\n"), std::string::npos) << text;

  // A session that was never started contains no time at all.
  Session unstarted(Session::distantFuture(), Session::distantFuture());
  EXPECT_FALSE(unstarted.contains(1e6));
  EXPECT_GT(Session::distantFuture(), 6e10);
}

TEST(SessionBoundedRetimerTest, PinsFirstToStartAndLastToEnd) {
  struct Case {
    const char* name;
    std::vector<double> appended;
    std::vector<Emitted> expected;
    bool finished;
  };
  // An item holds until the next one replaces it. With 99.99 the newest before the start, nothing
  // can be emitted yet, as a later one might still come before 100. Once 100.02 arrives, item 9999
  // goes out at 100.0, and then 10002 at its own time. At the end, 110.02 causes item 10999 to go
  // out again at 110.0 and is itself left out; 111.0 is ignored without an error.
  const std::vector<Case> cases = {
      {"item on screen at the start is pinned to it; older ones never appear",
       {99.90, 99.95, 99.99},
       {},
       false},
      {"first item after the start",
       {99.90, 99.95, 99.99, 100.02},
       {{Position::first, 9999, 100.0}, {Position::subsequent, 10002, 100.02}},
       false},
      {"first arrival late", {100.05}, {{Position::first, 10005, 100.0}}, false},
      {"exactly at the start",
       {100.0, 100.5},
       {{Position::first, 10000, 100.0}, {Position::subsequent, 10050, 100.5}},
       false},
      {"end: previous item written again at the end; later items ignored",
       {100.0, 109.99, 110.02, 111.0},
       {{Position::first, 10000, 100.0},
        {Position::subsequent, 10999, 109.99},
        {Position::subsequent, 10999, 110.0}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(100, 110);
    for (double t : c.appended) f.append(t);
    EXPECT_EQ(f.emitted, c.expected);
    EXPECT_EQ(f.retimer.isFinished(), c.finished);
    if (c.finished) {
      // Finishing forgets the last time.
      EXPECT_FALSE(f.retimer.lastAppendedItemTime().has_value());
    }
  }
}

TEST(SessionBoundedRetimerTest, KeepsOnlyTheNewestItemsBeforeTheStart) {
  // Room for two early items: 99.1 and 99.2 are pushed out by 99.3 and 99.4.
  Fixture f(100, 110, 2);
  for (double t : {99.1, 99.2, 99.3, 99.4}) f.append(t);
  f.retimer.finish();
  // finish() takes the first buffered item at or after the start, else the last appended.
  ASSERT_EQ(f.emitted.size(), 2u);
  EXPECT_EQ(f.emitted[0], (Emitted{Position::first, 9940, 100.0}));
  // No item fell inside the session, so the same one marks both its start and its end.
  EXPECT_EQ(f.emitted[1], (Emitted{Position::subsequent, 9940, 110.0}));
}

TEST(SessionBoundedRetimerTest, WrongOrderLeavesTheRetimerUnchanged) {
  Fixture f(100, 110);
  f.append(100.1);
  try {
    // An equal time is refused too: times must strictly increase.
    f.append(100.1);
    FAIL() << "expected wrongOrder";
  } catch (const SessionBoundedRetimerError& e) {
    EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::wrongOrder);
    EXPECT_EQ(e.previous(), at(100.1));
    EXPECT_EQ(e.current(), at(100.1));
  }
  // The refused item left no trace, so the next later time is taken as usual.
  f.append(100.2);
  EXPECT_EQ(f.emitted.back(), (Emitted{Position::subsequent, 10020, 100.2}));
  EXPECT_EQ(f.retimer.lastAppendedItemTime(), at(100.2));
}

TEST(SessionBoundedRetimerTest, FinishWritesWhatTheSessionOwes) {
  {
    SCOPED_TRACE("during the session: the last item again at the end");
    Fixture f(100, 110);
    f.append(100.0);
    f.append(101.0);
    f.retimer.finish();
    // Item 10100 was already emitted at 101.0; its repeat makes the output last until 110.
    EXPECT_EQ(f.emitted.back(), (Emitted{Position::subsequent, 10100, 110.0}));
    EXPECT_TRUE(f.retimer.isFinished());
  }
  {
    SCOPED_TRACE("no item at all");
    Fixture f(100, 110);
    try {
      f.retimer.finish();
      FAIL();
    } catch (const SessionBoundedRetimerError& e) {
      EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::finishedWithoutFrames);
    }
  }
  {
    SCOPED_TRACE("a session never stopped ends where its owner says");
    Fixture f(100, Session::distantFuture());
    f.append(100.0);
    // The session has no end of its own yet, so the argument supplies it.
    f.retimer.finish(104.0);
    EXPECT_EQ(f.emitted.back(), (Emitted{Position::subsequent, 10000, 104.0}));
  }
}

TEST(SessionBoundedRetimerTest, FailuresAreTyped) {
  {
    SCOPED_TRACE("session shorter than a tick");
    // Lasts 0.0005 s, while a tick is 1/600 s, about 0.0017 s. The end lies at 60000.3 ticks, less
    // than one tick after the start at 60000.
    auto session = std::make_shared<Session>(100.0, 100.0005);
    SessionBoundedRetimer<int> retimer(session, 3);
    retimer.setHandler([](Position, const int&, const MediaTime&) {});
    // Succeeds, since the start alone can be placed; the failure comes with the item past the end.
    retimer.append(1, MediaTime::fromSeconds(100.0, 600));
    try {
      retimer.append(2, MediaTime::fromSeconds(100.1, 600));
      FAIL();
    } catch (const SessionBoundedRetimerError& e) {
      EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::timescaleExceedsSession);
      // The error gives the length of a tick in seconds, not the ticks per second.
      EXPECT_DOUBLE_EQ(e.timescale(), 1.0 / 600);
      EXPECT_NEAR(e.sessionLength(), 0.0005, 1e-9);
    }
    // Although append() threw, the retimer counts as finished.
    EXPECT_TRUE(retimer.isFinished());
  }
  {
    SCOPED_TRACE("no handler");
    auto session = std::make_shared<Session>(100.0, 110.0);
    SessionBoundedRetimer<int> retimer(session, 3);
    try {
      retimer.append(1, MediaTime::fromSeconds(100.5, 600));
      FAIL();
    } catch (const SessionBoundedRetimerError& e) {
      EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::handlerNotSet);
    }
    // The item still counts as appended.
    EXPECT_EQ(retimer.lastAppendedItemTime(), MediaTime::fromSeconds(100.5, 600));
  }
}

TEST(SessionBoundedRetimerTest, BoundsMoveWhileItemsArrive) {
  // The conductor starts and stops the session from another thread while items flow.
  auto session = std::make_shared<Session>(Session::distantFuture(), Session::distantFuture());
  SessionBoundedRetimer<int> retimer(session, 3);
  std::vector<Emitted> emitted;
  // Needs no lock: the handler runs inside append() on this thread, and the conductor touches
  // nothing but the session.
  retimer.setHandler([&](Position p, const int& item, const MediaTime& t) {
    emitted.push_back({p, item, t.seconds()});
  });
  std::thread conductor([&] {
    session->start(1.0);
    session->stop(2.0);
  });
  for (int i = 0; i < 300; ++i) {
    // Joining before the item at 1.50 s guarantees that both bounds are set by then, whatever the
    // scheduling. The item at 2.00 s then finishes the retimer without a call to finish().
    if (i == 150) conductor.join();
    retimer.append(i, MediaTime(i, 100));
    (void)retimer.isFinished();
  }
  ASSERT_TRUE(retimer.isFinished());
  ASSERT_GE(emitted.size(), 2u);
  EXPECT_EQ(emitted.front().position, Position::first);
  // When the start is noticed varies from run to run, and so does the number of items; the first
  // and last times must not.
  EXPECT_DOUBLE_EQ(emitted.front().seconds, 1.0);
  EXPECT_DOUBLE_EQ(emitted.back().seconds, 2.0);
  // Strictly increasing times must hold even when the bounds change between two items.
  for (size_t i = 1; i < emitted.size(); ++i) EXPECT_LT(emitted[i - 1].seconds, emitted[i].seconds);
}

}  // namespace
}  // namespace strovel
