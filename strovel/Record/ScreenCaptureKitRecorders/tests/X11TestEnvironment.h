// X11TestEnvironment: points $DISPLAY at the Xvfb that the test fixture named by
// $STROVEL_X11_STATE started (started again first when that server has ended).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <test_support/XvfbFixture.h>

namespace strovel::testing {

class X11TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* state = std::getenv("STROVEL_X11_STATE");
    ASSERT_NE(state, nullptr);
    const std::string display = test_support::xvfbDisplay(state);
    ASSERT_FALSE(display.empty()) << "the Xvfb fixture did not start";
    setenv("DISPLAY", display.c_str(), 1);
  }
};

}  // namespace strovel::testing
