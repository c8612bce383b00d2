// X11TestEnvironment: points $DISPLAY at the Xvfb that the test fixture named by
// $STROVEL_X11_STATE started (its state folder holds the display's name).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace strovel::testing {

class X11TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* state = std::getenv("STROVEL_X11_STATE");
    ASSERT_NE(state, nullptr);
    std::ifstream in(std::string(state) + "/display");
    std::string display;
    std::getline(in, display);
    ASSERT_FALSE(display.empty()) << "the Xvfb fixture did not start";
    setenv("DISPLAY", display.c_str(), 1);
  }
};

}  // namespace strovel::testing
