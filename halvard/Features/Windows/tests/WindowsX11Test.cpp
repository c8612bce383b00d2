// The accessibility stand-in on an Xvfb with openbox: subroles from window types and states,
// what an untrusted process sees, refused sizes, sharing states, and the titles and classes of
// older clients (STRING and COMPOUND_TEXT properties); windows from client-window.py.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <halvard/windowing/WindowList.h>
#include <halvard/windows/CapturableWindowLister.h>
#include <halvard/windows/WindowsError.h>
#include <platform/windows/ApplicationWindows.h>
#include <platform/windows/WindowSystem.h>
#include <test_support/XvfbFixture.h>

namespace halvard::windows {
namespace {

// One client-window.py child, mapped once constructed.
class ClientWindow {
 public:
  // Starts the script as a child process and waits for its first line of output, the window's id.
  explicit ClientWindow(std::vector<std::string> args) {
    // TESSERINE_SOURCE_DIR must be set, as a std::string cannot be made from the null pointer that
    // getenv returns otherwise.
    std::string script =
        std::string(std::getenv("TESSERINE_SOURCE_DIR")) + "/tests/fixtures/x11/client-window.py";
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // The array only points into `script` and `args`, which both live until execv replaces the
      // process. The null pointer at its end is how execv finds the end of the arguments.
      std::vector<char*> argv{const_cast<char*>("python3"), script.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv("/usr/bin/python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now, so if the child exits without printing,
    // fgets ends at once instead of waiting for ever. The id then stays 0.
    FILE* lines = ::fdopen(out[0], "r");
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, lines)) id_ = std::strtoul(buffer, nullptr, 10);
    std::fclose(lines);
  }
  // Waiting after the signal reaps the child, so no zombie is left and the client process is gone
  // before the test goes on.
  ~ClientWindow() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // 0 if the script printed no id.
  std::uint32_t id() const { return id_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::uint32_t id_ = 0;
};

class WindowsX11Test : public ::testing::Test {
 protected:
  // DISPLAY has to be set before a test starts a client or connects, because the children inherit
  // the environment at the fork.
  void SetUp() override {
    const std::string display = test_support::xvfbDisplay(std::getenv("DESKTOP_X11_STATE"));
    ::setenv("DISPLAY", display.c_str(), 1);
  }
};

TEST_F(WindowsX11Test, SubrolesAndRefusedSizes) {
  // The five windows share a class but each has a process of its own, so the reads by process
  // below can tell them apart.
  ClientWindow plain({"Plain", "40", "40", "200", "120", "--class", "Plain"});
  ClientWindow dialog({"Dialog", "300", "40", "200", "120", "--class", "Plain", "--dialog"});
  ClientWindow sheet({"Sheet", "40", "300", "200", "120", "--class", "Plain", "--modal"});
  ClientWindow full({"Full", "0", "0", "200", "120", "--class", "Plain", "--fullscreen"});
  ClientWindow fixed({"Fixed", "600", "300", "200", "120", "--class", "Plain", "--fixed"});
  ASSERT_NE(plain.id(), 0u);
  auto windows = platform::windows::ApplicationWindows::system();
  const std::pair<std::uint32_t, const char*> subroles[] = {{plain.id(), "AXStandardWindow"},
                                                            {dialog.id(), "AXDialog"},
                                                            {sheet.id(), "AXSheet"},
                                                            {full.id(), "AXFullScreen"}};
  std::vector<std::uint32_t> ids;
  std::vector<std::optional<std::string>> expected;
  for (auto [id, subrole] : subroles) {
    EXPECT_EQ(windows->subrole(id), subrole) << subrole;
    ids.push_back(id);
    expected.emplace_back(subrole);
  }
  // Asked together, in another order and with a window that does not exist, each window has the
  // subrole it has alone.
  std::reverse(ids.begin(), ids.end());
  std::reverse(expected.begin(), expected.end());
  // After the reversal the order is full, sheet, dialog, plain. The unknown id goes in at position
  // 2, between sheet and dialog, so leaving it out of the answer instead of giving null would
  // shift the later subroles.
  ids.insert(ids.begin() + 2, 0x7ffffff0);
  expected.insert(expected.begin() + 2, std::nullopt);
  EXPECT_EQ(windows->subroles(ids), expected);
  auto own = windows->windowsOf(plain.pid());
  // Null would mean that the windows could not be read at all, which is different from a process
  // with none.
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ(own->at(0).title, "Plain");
  EXPECT_EQ(own->at(0).frame.width, 200);
  // Several processes at once: each has the windows it has alone; one without windows, none.
  auto several = windows->windowsOfProcesses({plain.pid(), sheet.pid(), full.pid(), 1});
  ASSERT_TRUE(several);
  // Four processes asked about give four keys. Process 1 keeps its key with an empty list, so
  // looking it up with at() does not throw.
  EXPECT_EQ(several->size(), 4u);
  for (pid_t pid : {plain.pid(), sheet.pid(), full.pid()}) {
    EXPECT_EQ(several->at(pid), windows->windowsOf(pid)) << pid;
  }
  EXPECT_TRUE(several->at(1).empty());

  // A fixed-size window refuses any other size, and resize reports that by returning false.
  EXPECT_FALSE(windows->resize(fixed.id(), 300, 120));
  EXPECT_TRUE(windows->resize(fixed.id(), 200, 120)) << "the fixed size itself is taken";
  // Zero, negative and NaN are no sizes at all, and 32768 is one more than a signed 16-bit number
  // can hold. They must be refused before reaching the server, and the window must still take an
  // ordinary size afterwards.
  for (double size : {0.0, -1.0, 32768.0, 1e300, std::nan("")}) {
    EXPECT_FALSE(windows->resize(plain.id(), size, 100)) << size;
  }
  EXPECT_TRUE(windows->resize(plain.id(), 250, 130));
  // Read back without waiting, so resize may return true only once the new width can be seen.
  EXPECT_EQ(windows->windowsOf(plain.pid())->at(0).frame.width, 250);

  // The full-screen window is listed with square corners.
  auto lister = CapturableWindowLister::make(CapturableWindowLister::Environment::system());
  for (const auto& w : lister->list()) {
    if (w.id == full.id()) {
      EXPECT_EQ(w.borderRadius, 0);
    }
    if (w.id == dialog.id()) {
      // A dialog's radius comes from its subrole alone, as in the scripted tests.
      EXPECT_EQ(w.borderRadius, 16);
    }
  }
}

TEST_F(WindowsX11Test, AnUntrustedProcessSeesRadiusTenAndCannotReachWindows) {
  ClientWindow window({"Untrusted", "40", "40", "200", "120", "--class", "Plain"});
  // One trust object goes to both the accessibility layer and the lister, so the two cannot
  // disagree about the permission.
  auto trust = std::make_shared<platform::windows::SimulatedAccessibilityTrust>(false);
  auto lister =
      CapturableWindowLister::make({&windowing::WindowList::onScreenWindows,
                                    platform::windows::ApplicationWindows::system(trust),
                                    platform::windows::RunningApplications::system(), trust});
  // The checks in the loop run only for a window that is found, so this flag makes its absence a
  // failure.
  bool listed = false;
  for (const auto& w : lister->list()) {
    if (w.id != window.id()) continue;
    listed = true;
    EXPECT_EQ(w.borderRadius, 10);
    // The title comes with the window list and needs no accessibility, so it is there without
    // trust, while the radius falls back to 10.
    EXPECT_EQ(w.title, "Untrusted");
  }
  EXPECT_TRUE(listed);
  try {
    lister->accessibilityWindow(window.id());
    ADD_FAILURE() << "an untrusted process reached the window";
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.message(), "Window " + std::to_string(window.id()) +
                               " cannot be reached through Accessibility (is the permission "
                               "granted?)");
  }
}

TEST_F(WindowsX11Test, AnInputOnlyWindowHasNothingToShareAndIsNotListed) {
  // An ordinary window beside the input-only one, to show that the listing works and leaves out
  // just the other.
  ClientWindow plain({"Shared", "40", "40", "200", "120", "--class", "Plain"});
  ClientWindow inputOnly(
      {"Input only", "300", "40", "200", "120", "--class", "Plain", "--input-only"});
  ASSERT_NE(inputOnly.id(), 0u);
  std::map<std::int64_t, std::int64_t> sharing;
  for (const auto& entry : windowing::WindowList::onScreenWindows()) {
    sharing[entry.windowId] = entry.sharingState;
  }
  EXPECT_EQ(sharing[plain.id()], 1);
  // This has to come before the comparison below: operator[] adds a missing id with the value 0,
  // which would pass for the expected sharing state.
  ASSERT_TRUE(sharing.count(inputOnly.id())) << "the window manager lists it";
  EXPECT_EQ(sharing[inputOnly.id()], 0);
  std::set<std::int64_t> listed;
  auto lister = CapturableWindowLister::make(CapturableWindowLister::Environment::system());
  for (const auto& w : lister->list()) listed.insert(w.id);
  EXPECT_TRUE(listed.count(plain.id()));
  // Sharing state 0 is what keeps it out, the same rule that the capturable tests check on a
  // scripted entry.
  EXPECT_FALSE(listed.count(inputOnly.id()));
}

TEST_F(WindowsX11Test, OlderClientsTitlesAndClassesAreReadInTheirEncodings) {
  struct Case {
    const char* type;
    const char* hex;  // WM_NAME's bytes
    std::string title;
    std::vector<std::string> more;  // further options of client-window.py
  };
  // The first two have the same type but different encodings, so the type alone does not decide:
  // bytes that form valid UTF-8 are read as UTF-8, and others as ISO 8859-1.
  const Case cases[] = {
      {"STRING", "436166e9", "Caf\xC3\xA9", {}},                         // ISO 8859-1
      {"STRING", "436166c3a920e282ac", "Caf\xC3\xA9 \xE2\x82\xAC", {}},  // UTF-8 in a STRING
      {"COMPOUND_TEXT", "e974e9201b2547e282ac1b2540", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", {}},
      // A _NET_WM_NAME that is no UTF8_STRING is passed over for WM_NAME.
      {"STRING", "436166e9", "Caf\xC3\xA9", {"--net-name", "STRING", "4f74686572"}},
  };
  // WM_CLASS "legacy\0L\xE9gacy\0", its class in ISO 8859-1.
  const std::string classBytes =
      "6c656761637900"
      "4ce967616379"
      "00";
  // The connection, the accessibility layer and the lister serve all the cases, so each must see
  // windows that were created after it was made.
  auto windowSystem = platform::windows::WindowSystem::connect();
  auto applicationWindows = platform::windows::ApplicationWindows::system();
  auto lister = CapturableWindowLister::make(CapturableWindowLister::Environment::system());
  for (const auto& c : cases) {
    std::vector<std::string> options{
        "", "40", "40", "200", "120", "--legacy-name", c.type, c.hex, "--class-bytes", classBytes};
    options.insert(options.end(), c.more.begin(), c.more.end());
    // The client ends with each turn of the loop, so there is one legacy window at a time.
    ClientWindow window(options);
    ASSERT_NE(window.id(), 0u) << c.hex;
    // Asks for the window by its id, so it need not wait for the window manager's list as the
    // reads below do.
    auto info = windowSystem->window(window.id());
    ASSERT_TRUE(info) << c.hex;
    EXPECT_EQ(info->title, c.title) << c.hex;
    EXPECT_EQ(info->bundleIdentifier, "L\xC3\xA9gacy") << c.hex;
    // The window manager lists a window in _NET_CLIENT_LIST a little after the client saw it
    // mapped: wait for it there (at most 5 s), then read it.
    auto own = applicationWindows->windowsOf(window.pid());
    // An unreadable answer and a still empty list both lead to another try; 500 tries of 10 ms
    // make up the limit.
    for (int tries = 0; !(own && own->size() == 1) && tries < 500; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      own = applicationWindows->windowsOf(window.pid());
    }
    ASSERT_TRUE(own && own->size() == 1) << c.hex;
    EXPECT_EQ(own->at(0).title, c.title) << c.hex;
    bool listed = false;
    // The same title and class must come out of the lister as from the direct read, so the
    // decoding holds on the whole way to the listed window.
    for (const auto& w : lister->list()) {
      if (w.id != window.id()) continue;
      listed = true;
      EXPECT_EQ(w.title, c.title) << c.hex;
      EXPECT_EQ(w.bundleId, "L\xC3\xA9gacy") << c.hex;
    }
    EXPECT_TRUE(listed) << c.hex;
  }
}

}  // namespace
}  // namespace halvard::windows
