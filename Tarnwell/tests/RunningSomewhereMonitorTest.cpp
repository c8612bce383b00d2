// The running-somewhere monitor over a scripted camera whose device file a child process opens.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <Tarnwell/DeviceIsRunningSomewhereMonitor.h>
#include <test_support/TempDir.h>

#include "ScriptedCaptureSession.h"

extern char** environ;

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// A child that holds `path` open until killed.
pid_t holdOpen(const std::string& path) {
  std::string script = "exec 3<\"$0\"; exec sleep 60";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), path.c_str(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

TEST(RunningSomewhereMonitorTest, ACameraIsRunningWhileAnotherProcessHoldsItsNode) {
  test_support::TempDir dir;
  const auto node = dir / "video0";
  std::ofstream(node) << "";
  auto session = std::make_shared<testing::ScriptedCaptureSession>();
  session->set(
      {{"cam", "Camera", "", {platform::capture::CaptureMediaType::video}, false, node},
       {"nodeless", "No node", "", {platform::capture::CaptureMediaType::video}, false, {}}});
  DeviceIsRunningSomewhereMonitor monitor(session);
  auto stream = monitor.updates();
  auto first = stream.next();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->count("cam"), 1u);
  EXPECT_EQ(first->count("nodeless"), 0u);
  EXPECT_FALSE(first->at("cam").deviceIsRunningSomewhere);
  EXPECT_EQ(first->at("cam").name, "Camera");

  // This process's own opens do not count and do not produce a dictionary.
  { std::ifstream own(node); }

  const pid_t child = holdOpen(node.string());
  auto running = stream.next();
  while (running && !running->at("cam").deviceIsRunningSomewhere) running = stream.next();
  ASSERT_TRUE(running);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  auto stopped = stream.next();
  while (stopped && stopped->at("cam").deviceIsRunningSomewhere) stopped = stream.next();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->at("cam").deviceIsRunningSomewhere);
}

}  // namespace
}  // namespace tarnwell
