// The connection to an Xvfb of the test's own, one that takes only clients with its cookie and
// one that takes every local client, whatever the authority file is: a regular file with the
// cookie, a FIFO nobody writes (named by XAUTHORITY or found as ~/.Xauthority), a folder, a file
// of gigabytes, none; and what the refusal says of each, and what a display without a server
// says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <platform/x11/OpenConnection.h>
#include <test_support/FifoGuard.h>
#include <test_support/TempDir.h>

namespace platform::x11 {
namespace {

// An Xvfb child on a free display (-displayfd); with `authority`, it takes only the clients
// that offer a cookie of that file.
class Xvfb {
 public:
  explicit Xvfb(const std::optional<std::string>& authority) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      if (authority) {
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-auth",
                 authority->c_str(), nullptr);
      } else {
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr);
      }
      ::_exit(127);
    }
    ::close(fds[1]);
    char number[16] = {};
    ssize_t got = 0, n = 0;
    while ((n = ::read(fds[0], number + got, sizeof number - 1 - got)) > 0) {
      got += n;
      if (number[got - 1] == '\n') break;
    }
    ::close(fds[0]);
    display_ = ":" + std::string(number, got > 0 && number[got - 1] == '\n' ? got - 1 : got);
  }
  ~Xvfb() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// An authority file of one MIT-MAGIC-COOKIE-1 entry for every address and display.
void writeCookie(const std::filesystem::path& path) {
  auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())} +
           bytes;
  };
  std::ofstream(path, std::ios::binary) << std::string("\xff\xff", 2) << field("") << field("")
                                        << field("MIT-MAGIC-COOKIE-1") << field("0123456789abcdef");
}

// Whether openConnection reaches `display` and names its screen.
bool connects(const std::string& display) {
  int screen = -1;
  xcb_connection_t* c = openConnection(display.c_str(), &screen);
  const bool connected = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return connected && screen == 0;
}

TEST(OpenConnectionTest, AnAuthorityFileThatIsNotARegularFileIsNeverWaitedOn) {
  test_support::TempDir dir;
  const auto cookie = dir / "cookie", fifo = dir / "fifo", home = dir / "home", bare = dir / "bare",
             huge = dir / "huge";
  writeCookie(cookie);
  std::filesystem::create_directory(home);
  std::filesystem::create_directory(bare);
  test_support::makeFifo(fifo);
  test_support::makeFifo(home / ".Xauthority");
  // The cookie, then 2 GiB of nothing (a sparse file): libXau would find the cookie, after
  // reading all the rest on every connection.
  std::filesystem::copy_file(cookie, huge);
  std::filesystem::resize_file(huge, std::uintmax_t(2) << 30);
  // Each FIFO is opened for writing after a while should a reader block on it, ending the read.
  test_support::FifoGuard fifoGuard(fifo), homeGuard(home / ".Xauthority");
  const Xvfb guarded(cookie.string()), open(std::nullopt);

  const auto note = [](const std::string& what) {
    return what + ", so no authentication is offered to the X server";
  };
  const auto notRead = [&](const std::filesystem::path& file, const std::string& why) {
    return note("the X authority file " + file.string() + " is not read (" + why + ")");
  };
  struct Case {
    const char* what;
    std::optional<std::string> xauthority;  // unset when empty
    std::optional<std::string> home;        // unset when empty
    std::string note;                       // empty: none
    bool guardedConnects;
  };
  const Case cases[] = {
      {"the cookie", cookie.string(), home.string(), "", true},
      {"a FIFO", fifo.string(), home.string(), notRead(fifo, "it is a FIFO, not a regular file"),
       false},
      {"a FIFO in the home", std::nullopt, home.string(),
       notRead(home / ".Xauthority", "it is a FIFO, not a regular file"), false},
      {"a folder", dir.path().string(), home.string(), notRead(dir.path(), "Is a directory"),
       false},
      {"no file", (dir / "missing").string(), home.string(),
       notRead(dir / "missing", "No such file or directory"), false},
      {"no file in the home", std::nullopt, bare.string(),
       notRead(bare / ".Xauthority", "No such file or directory"), false},
      {"no home", std::nullopt, std::nullopt,
       note("no X authority file is read (neither XAUTHORITY nor HOME is set)"), false},
      {"an empty name", "", home.string(),
       note("no X authority file is read (XAUTHORITY is empty)"), false},
      {"a file past the cap", huge.string(), home.string(),
       notRead(huge, "the file holds more than 1 MiB, the most this reader takes"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::pair<const char*, std::optional<std::string>> variables[] = {
        {"XAUTHORITY", c.xauthority}, {"HOME", c.home}};
    for (const auto& [name, value] : variables) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(authorityFileNote(), c.note);
    EXPECT_EQ(connects(guarded.display()), c.guardedConnects);
    // The refusal of the guarded server names the file not used.
    EXPECT_EQ(connectionFailure("cannot connect"),
              c.note.empty() ? "cannot connect" : "cannot connect; " + c.note);
    EXPECT_TRUE(connects(open.display()));
    // Where no server listens, the authority file has no part in the failure.
    EXPECT_FALSE(connects(":9997"));
    EXPECT_EQ(connectionFailure("cannot connect"), "cannot connect");
  }
  EXPECT_FALSE(fifoGuard.dismiss()) << "a connection waited on the FIFO";
  EXPECT_FALSE(homeGuard.dismiss()) << "a connection waited on ~/.Xauthority";
}

}  // namespace
}  // namespace platform::x11
