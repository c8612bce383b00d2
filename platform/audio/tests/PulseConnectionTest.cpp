// Connecting to the server: a server that accepts the connection but never answers fails the
// connection at its deadline instead of holding the caller.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/audio/PulseConnection.h>

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

// $PULSE_SERVER set to `server` for a scope, then back to what it was.
class ServerVariable {
 public:
  explicit ServerVariable(const std::string& server) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ServerVariable() { setenv("PULSE_SERVER", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(PulseConnectionTest, AServerThatNeverAnswersFailsTheConnectionAtItsDeadline) {
  const std::string path = std::string(std::getenv("STROVEL_PULSE_STATE")) + "/silent.sock";
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // accepted by the kernel, never read
  {
    ServerVariable variable("unix:" + path);
    try {
      PulseConnection::connect("silent-server-test", 300ms);
      ADD_FAILURE() << "connected to a server that never answers";
    } catch (const PulseError& e) {
      EXPECT_STREQ(e.what(), "the PulseAudio server does not answer");
    }
  }
  ::close(listener);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace platform::audio
