// Capture scopes: first message wins, nesting, one slot per scope, and failures outside a scope.
#include <gtest/gtest.h>

#include <thread>

#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"

namespace platform::arrays {
namespace {

// Failures are reported with no scope passed in; they land in the scope that is current on the
// calling thread, and take() hands the message out and leaves the slot empty, so a second take()
// finds nothing.
TEST(CaptureScope, KeepsTheFirstMessageAndEmptiesOnTake) {
  CaptureScope scope;
  EXPECT_FALSE(scope.take());
  reportFailure("first");
  reportFailure("second");
  EXPECT_EQ(scope.take(), "first");
  EXPECT_FALSE(scope.take());
}

TEST(CaptureScope, InnerScopeTakesItsFailuresAndOuterSeesNone) {
  CaptureScope outer;
  {
    CaptureScope inner;
    reportFailure("inner");
    EXPECT_EQ(CaptureScope::current(), &inner);
    EXPECT_EQ(inner.take(), "inner");
  }
  EXPECT_EQ(CaptureScope::current(), &outer);
  EXPECT_FALSE(outer.holdsFailure());
  reportFailure("outer");
  EXPECT_EQ(outer.take(), "outer");
}

TEST(CaptureScope, ASecondScopeNeverReportsTheFirstOnesFailure) {
  {
    CaptureScope firstCall;
    reportFailure("from the first call");  // never taken
  }
  CaptureScope secondCall;
  EXPECT_FALSE(secondCall.take());
}

TEST(CaptureScope, BindingCarriesAScopeToAnotherThread) {
  CaptureScope scope;
  std::thread worker([&] {
    // The lambda can see `scope`, but a new thread starts with no current one; without the Binding
    // below, matmul's failure would not reach it.
    EXPECT_EQ(CaptureScope::current(), nullptr);
    CaptureScope::Binding bound(&scope);
    matmul(ones({2, 2}), ones({3, 3}));
  });
  // The worker writes into a scope this thread owns, so it must finish before the slot is read.
  worker.join();
  ASSERT_TRUE(scope.holdsFailure());
  EXPECT_NE(scope.take()->find("[matmul]"), std::string::npos);
}

TEST(CaptureScope, FailureOutsideAnyScopeIsThrown) {
  EXPECT_THROW(add(ones({2}), ones({3})), ArrayError);
}

}  // namespace
}  // namespace platform::arrays
