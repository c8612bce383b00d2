/*
 * Checks four small building blocks on their own: hashing of points and sizes, the two-sided
 * Result, the Closure box for C callbacks, and the newline constant. The hashing tests tie the
 * hash to equality, since unordered containers break when equal keys hash differently. The closure
 * tests pass a context pointer through a plain function pointer, as a C library would, and get
 * back to the handler through invoke.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <strovel/Utilities/Closure.h>
#include <strovel/Utilities/Data.h>
#include <strovel/Utilities/GeometryHashing.h>
#include <strovel/Utilities/Result.h>

namespace strovel {
namespace {

// Lets the compiler pick the std::hash specialisation from the argument, the same one the
// unordered containers use by default.
template <class T>
std::size_t hashOf(const T& value) {
  return std::hash<T>{}(value);
}

TEST(GeometryHashingTest, ValuesThatCompareEqualHashAlike) {
  struct Case {
    Point a;
    Point b;
  };
  // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the raw bytes would fail
  // these cases. The zeros are tried in each member and in both.
  const std::vector<Case> cases{
      {{0.0, 0.0}, {-0.0, 0.0}}, {{0.0, 0.0}, {0.0, -0.0}},    {{-0.0, -0.0}, {0.0, 0.0}},
      {{3.5, -0.0}, {3.5, 0.0}}, {{12.25, 7.0}, {12.25, 7.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a, c.b) << c.a.x << "," << c.a.y;
    EXPECT_EQ(hashOf(c.a), hashOf(c.b)) << c.a.x << "," << c.a.y;
    const Size sa{c.a.x, c.a.y};
    const Size sb{c.b.x, c.b.y};
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(hashOf(sa), hashOf(sb));
  }
}

TEST(GeometryHashingTest, MembersAreHashedInOrder) {
  // Swapped members must not collide: the hash is not symmetric in its two members.
  const std::vector<std::pair<double, double>> cases{{1, 2}, {0, 1}, {-4.5, 9}, {1e300, -1e-300}};
  for (auto [first, second] : cases) {
    EXPECT_NE(hashOf(Point{first, second}), hashOf(Point{second, first})) << first << "," << second;
    EXPECT_NE(hashOf(Size{first, second}), hashOf(Size{second, first})) << first << "," << second;
  }
}

TEST(GeometryHashingTest, PointsAndSizesKeyUnorderedContainers) {
  std::unordered_map<Point, std::string> byHotspot;
  byHotspot[{0.0, 0.0}] = "arrow";
  byHotspot[{-0.0, 0.0}] = "still arrow";  // the same key
  byHotspot[{4, 4}] = "hand";
  byHotspot[{16, 16}] = "crosshair";
  // Four assignments but three keys, because {-0.0, 0.0} overwrites the entry of {0.0, 0.0}.
  EXPECT_EQ(byHotspot.size(), 3u);
  EXPECT_EQ(byHotspot.at({0.0, -0.0}), "still arrow");
  EXPECT_EQ(byHotspot.at({4, 4}), "hand");
  EXPECT_EQ(byHotspot.count({4, 16}), 0u);

  std::unordered_set<Size> sizes;
  // The remainder and the integer quotient give a grid of 40 by 25 distinct sizes; i = 41, for
  // example, becomes {1, 1}.
  for (int i = 0; i < 1000; ++i) sizes.insert(Size{double(i % 40), double(i / 40)});
  EXPECT_EQ(sizes.size(), 1000u);
  std::unordered_set<std::size_t> hashes;
  for (const auto& size : sizes) hashes.insert(hashOf(size));
  EXPECT_EQ(hashes.size(), 1000u);  // a grid of small integers gives no collisions
}

TEST(GeometryHashingTest, NaNNeverFindsItself) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::unordered_map<Point, int> map;
  map[{nan, 1}] = 1;
  // The entry is stored, but NaN is unequal to itself, so no lookup can match it whatever its
  // hash.
  EXPECT_EQ(map.count({nan, 1}), 0u);  // equality stays member by member
}

TEST(ResultTest, AccessorsGiveTheSideThatIsSet) {
  auto success = Result<int, std::string>::success(42);
  EXPECT_TRUE(success.isSuccess());
  EXPECT_EQ(success.value(), 42);
  EXPECT_EQ(success.error(), std::nullopt);

  auto failure = Result<int, std::string>::failure("disk full");
  EXPECT_FALSE(failure.isSuccess());
  EXPECT_EQ(failure.value(), std::nullopt);
  EXPECT_EQ(failure.error(), "disk full");
}

// With one type on both sides the type cannot tell success from failure, so the result has to
// remember which side was set.
TEST(ResultTest, SameTypeOnBothSidesKeepsTheSide) {
  auto success = Result<std::string, std::string>::success("ok");
  auto failure = Result<std::string, std::string>::failure("ok");
  EXPECT_EQ(success.value(), "ok");
  EXPECT_EQ(success.error(), std::nullopt);
  EXPECT_EQ(failure.value(), std::nullopt);
  EXPECT_EQ(failure.error(), "ok");
}

TEST(ResultTest, DefaultFailureIsAnException) {
  auto failure = Result<int>::failure(std::make_exception_ptr(std::runtime_error("boom")));
  // Fatal on failure, because the next line dereferences the optional.
  ASSERT_TRUE(failure.error().has_value());
  EXPECT_THROW(std::rethrow_exception(*failure.error()), std::runtime_error);
  EXPECT_EQ(failure.value(), std::nullopt);
}

// What a C library does with the context it was given.
template <class Arg>
void fireCallback(void (*callback)(void*, Arg), void* context, Arg arg) {
  callback(context, arg);
}

TEST(ClosureTest, PointerCarriesTheHandlerThroughAContext) {
  std::vector<int> received;
  auto box = std::make_unique<Closure<int>>([&](int value) { received.push_back(value); });
  void* context = box->pointer();
  EXPECT_EQ(context, box->pointer());  // fixed for the box's lifetime
  // The context is the address of the object inside the box, so the box must stay alive for as
  // long as a callback may still fire.
  EXPECT_EQ(context, static_cast<const void*>(&box->object()));
  // A lambda without captures converts to a plain function pointer. The explicit <int> is needed
  // because template deduction does not look through that conversion.
  fireCallback<int>([](void* c, int v) { Closure<int>::invoke(c, v); }, context, 7);
  fireCallback<int>([](void* c, int v) { Closure<int>::invoke(c, v); }, context, -1);
  EXPECT_EQ(received, (std::vector<int>{7, -1}));
}

TEST(ClosureTest, NullContextCallsNothing) {
  int calls = 0;
  Closure<int> box([&](int) { ++calls; });
  // A null context is ignored. The two calls with real contexts at the end show that the same
  // boxes do work, so the zero count is not due to a dead handler.
  Closure<int>::invoke(nullptr, 3);
  Closure<> plain([&] { ++calls; });
  Closure<>::invoke(nullptr);
  EXPECT_EQ(calls, 0);
  Closure<>::invoke(plain.pointer());
  Closure<int>::invoke(box.pointer(), 1);
  EXPECT_EQ(calls, 2);
}

TEST(ClosureTest, ReferenceArgumentsReachTheHandlerUncopied) {
  std::string text = "before";
  // The argument type is itself a reference, so the handler edits the caller's string; a copy on
  // the way would leave "before" unchanged.
  Closure<std::string&> box([](std::string& s) { s += " after"; });
  Closure<std::string&>::invoke(box.pointer(), text);
  EXPECT_EQ(text, "before after");
}

TEST(ClosureTest, EmptyHandlerIsRefused) {
  // An empty std::function is rejected on construction, before its pointer can reach a C library
  // and fail inside a callback.
  EXPECT_THROW(Closure<int>(std::function<void(int)>()), std::invalid_argument);
  EXPECT_THROW(Closure<>(std::function<void()>()), std::invalid_argument);
}

TEST(DataTest, NewlineIsOneLineFeedByte) {
  // Fatal on failure, so that the index below stays in range.
  ASSERT_EQ(Data::newline.size(), 1u);
  EXPECT_EQ(Data::newline[0], '\x0a');
  EXPECT_EQ(std::string("{}") + std::string(Data::newline), "{}\n");
}

}  // namespace
}  // namespace strovel
