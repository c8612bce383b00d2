// xvfbDisplay: the display an Xvfb test fixture serves, started again first when its server ended.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support/Shell.h"

namespace test_support {

// The display (":N") of the Xvfb fixture whose state folder is `state`. When the fixture's server
// has ended since it was started (it crashed, or something killed it), the fixture starts it
// again first and prints the ended server's log, so that a test run again finds a display and the
// end stays in sight. Empty when the fixture never started.
inline std::string xvfbDisplay(const std::string& state) {
  if (const char* source = std::getenv("TESSERINE_SOURCE_DIR")) {
    const std::string revive =
        "/bin/sh " + shellQuoted(std::string(source) + "/tests/fixtures/x11/xvfb-fixture.sh") +
        " revive " + shellQuoted(state);
    if (std::system(revive.c_str()) != 0) return {};
  }
  std::ifstream in(state + "/display");
  std::string display;
  std::getline(in, display);
  return display;
}

}  // namespace test_support
