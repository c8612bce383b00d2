// video-encoder-cli's outputs: a run that is refused, fails or is ended by a signal leaves every
// file that was there as it was and nothing beside it; a FIFO takes the stream as it is written;
// stale temporary files of dead runs are swept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_inputs.h"
#include "test_util.h"

namespace video_encoder {
namespace {

namespace fs = std::filesystem;

constexpr int kPicture = 64 * 48 * 3 / 2;
const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// Every entry of a folder, hidden ones too: a regular file with its mode, size and a hash of its
// bytes, a folder with its entry count, anything else by its type.
std::map<std::string, std::string> entries(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const fs::file_status s = e.symlink_status();
    std::string what = "other";
    if (fs::is_regular_file(s)) {
      const std::vector<uint8_t> bytes = test::read_file(e.path().string());
      what = "file mode " + std::to_string(static_cast<unsigned>(s.permissions())) + ", " +
             std::to_string(bytes.size()) + " bytes, hash " +
             std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
    } else if (fs::is_directory(s)) {
      what = "folder of " + std::to_string(std::distance(fs::directory_iterator(e.path()),
                                                         fs::directory_iterator()));
    } else if (fs::is_fifo(s)) {
      what = "fifo";
    }
    out[e.path().filename().string()] = what;
  }
  return out;
}

std::string source() { return Inputs::get().path("testsrc2", 64, 48, 3); }

// The shell command that runs the program in `dir` with `args`.
std::string command(const std::string& dir, const std::string& args) {
  return "cd " + dir + " && exec " + cli() + " --size 64x48 " + args;
}

// Earlier files (read-only ones among them), folders and a FIFO, as targets.
void make_targets(const test::TempDir& dir) {
  for (const char* f : {"out.264", "out.mp4", "rec.yuv", "ro.264", "ro.mp4", "ro.yuv"})
    test::write_file(dir.file(f), kEarlier);
  for (const char* f : {"ro.264", "ro.mp4", "ro.yuv"})
    fs::permissions(dir.file(f), fs::perms(0444));
  for (const char* f : {"dir.264", "dir.mp4", "rdir"}) fs::create_directory(dir.file(f));
  EXPECT_EQ(mkfifo(dir.file("fifo.mp4").c_str(), 0644), 0);
}

TEST(CliOutputs, RefusedTargetsStayAsTheyWereBeforeAnyPictureIsCoded) {
  // Root's capabilities would let it write any file: the runs of a user without them.
  const std::string user =
      geteuid() == 0 ? "setpriv --bounding-set=-all --inh-caps=-all --ambient-caps=-all " : "";
  struct {
    std::string args;
    bool as_user;
    int code;
    const char* message;
  } cases[] = {
      {"--output out.264 --recon rdir", false, 1,
       "cannot write the reconstruction 'rdir': Is a directory"},
      {"--output dir.264 --recon rec.yuv", false, 1, "cannot write the output 'dir.264': Is a"},
      {"--output dir.mp4", false, 1, "cannot write the output 'dir.mp4': Is a directory"},
      {"--c-interface --output dir.mp4", false, 1, "'dir.mp4': Is a directory"},
      {"--output fifo.mp4 --recon rec.yuv", false, 1,
       "cannot write the output 'fifo.mp4': an MP4 needs a regular file to seek in, and this is a "
       "FIFO"},
      {"--c-interface --output fifo.mp4", false, 1, "an MP4 needs a regular file to seek in"},
      {"--output ro.264", true, 1, "cannot write the output 'ro.264': Permission denied"},
      {"--output out.mp4 --recon ro.yuv", true, 1,
       "cannot write the reconstruction 'ro.yuv': Permission denied"},
      {"--c-interface --output ro.mp4", true, 1, "'ro.mp4': Permission denied"},
      // A mode that lets nobody write is refused also to a user whose capabilities pass every
      // access check (root).
      {"--output ro.264", false, 1, "cannot write the output 'ro.264': Permission denied"},
      {"--output out.mp4 --recon ro.yuv", false, 1,
       "cannot write the reconstruction 'ro.yuv': Permission denied"},
      {"--c-interface --output ro.mp4", false, 1, "'ro.mp4': Permission denied"},
      {"--output out.264 --recon ./out.264", false, 64, "--output and --recon name the same file"},
  };
  // With an empty input a run that coded before it looked at its targets would end with "the
  // input holds no picture".
  const std::string empty = Inputs::get().file("empty.yuv");
  test::write_file(empty, {});
  for (const auto& c : cases) {
    for (const std::string& in : {source(), empty}) {
      test::TempDir dir;
      make_targets(dir);
      const std::map<std::string, std::string> before = entries(dir.file(""));
      int st = 0;
      const std::string log =
          test::run((c.as_user ? "cd " + dir.file("") + " && " + user + cli() + " --size 64x48"
                               : command(dir.file(""), "")) +
                        " --input " + in + " " + c.args,
                    &st);
      EXPECT_EQ(exit_code(st), c.code) << c.args << " < " << in << "\n" << log;
      EXPECT_NE(log.find(c.message), std::string::npos) << c.args << " < " << in << "\n" << log;
      EXPECT_EQ(entries(dir.file("")), before) << c.args << " < " << in;
    }
  }
}

TEST(CliOutputs, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsRead) {
  // Each input is a real clip, so that a run that went ahead would code it and put its stream
  // or reconstruction in the input's place. The cases run in a folder D; "../D/" leads back
  // into it, "hard.*" are hard links to the inputs.
  struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"--input in.264 --output in.264", "--output and --input name the same file"},
      {"--input in.264 --output ./in.264", "--output and --input name the same file"},
      {"--input in.264 --output ../D/in.264", "--output and --input name the same file"},
      {"--input ./in.264 --output hard.264", "--output and --input name the same file"},
      {"--input in.mp4 --output in.mp4", "--output and --input name the same file"},
      {"--input - --output in.264 < in.264", "--output and --input name the same file"},
      {"--input in.yuv --output o.264 --recon in.yuv", "--recon and --input name the same file"},
      {"--input in.yuv --output o.264 --recon ./in.yuv", "--recon and --input name the same file"},
      {"--input in.yuv --output o.mp4 --recon ../D/in.yuv",
       "--recon and --input name the same file"},
      {"--input ../D/in.yuv --output o.264 --recon hard.yuv",
       "--recon and --input name the same file"},
      {"--c-interface --input in.mp4 --output in.mp4", "--output and --input name the same file"},
      {"--c-interface --input in.mp4 --output ./in.mp4", "--output and --input name the same file"},
      {"--c-interface --input in.mp4 --output ../D/in.mp4",
       "--output and --input name the same file"},
      {"--c-interface --input in.mp4 --output hard.mp4", "--output and --input name the same file"},
      // The motion scores are an input too.
      {"--c-interface --input in.yuv --motion in.mp4 --output ./in.mp4",
       "--output and --motion name the same file"},
  };
  const std::vector<uint8_t> clip = test::read_file(source());
  for (const auto& c : cases) {
    test::TempDir top;
    const std::string dir = top.file("D");
    fs::create_directory(dir);
    for (const char* f : {"in.264", "in.mp4", "in.yuv"}) test::write_file(dir + "/" + f, clip);
    for (const char* f : {"264", "mp4", "yuv"})
      fs::create_hard_link(dir + "/in." + f, dir + "/hard." + f);
    const std::map<std::string, std::string> before = entries(dir);
    int st = 0;
    const std::string log = test::run(command(dir, c.args), &st);
    EXPECT_EQ(exit_code(st), 64) << c.args << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.args << "\n" << log;
    EXPECT_EQ(entries(dir), before) << c.args;
    EXPECT_TRUE(test::read_file(dir + "/in.264") == clip &&
                test::read_file(dir + "/in.mp4") == clip &&
                test::read_file(dir + "/in.yuv") == clip)
        << c.args;
  }
}

// Runs the program in `dir` on input fed through a pipe of one page: the first two pictures of
// `bytes` go in, which the program can take only once its outputs are open, then `between` runs
// and the rest goes in; then the input is closed, or with `signal` the program is sent that
// signal. Returns the wait status.
int run_fed(const std::string& dir, const std::string& args, const std::vector<uint8_t>& bytes,
            const std::function<void()>& between, int signal = 0) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that ends early fails the write, not this test
  static int runs = 0;
  const std::string fifo = Inputs::get().file("fed-" + std::to_string(++runs) + ".yuv");
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  const std::string cmd = command(dir, "--input " + fifo + " " + args);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = -1, fd = -1;
  // Waits for the program to open its input, or to end without opening it.
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      ::unlink(fifo.c_str());
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fcntl(fd, F_SETFL, 0);
  EXPECT_GT(fcntl(fd, F_SETPIPE_SZ, 4096), 0);
  const size_t first = std::min<size_t>(bytes.size(), 2 * kPicture);
  EXPECT_EQ(write(fd, bytes.data(), first), static_cast<ssize_t>(first));
  between();
  EXPECT_EQ(write(fd, bytes.data() + first, bytes.size() - first),
            static_cast<ssize_t>(bytes.size() - first));
  // A signalled program must not see the input end first.
  if (signal != 0) {
    kill(pid, signal);
    waitpid(pid, &st, 0);
    close(fd);
  } else {
    close(fd);
    waitpid(pid, &st, 0);
  }
  ::unlink(fifo.c_str());
  return st;
}

TEST(CliOutputs, RunsEndedLateLeaveEveryFileAsItWas) {
  const std::vector<uint8_t> clip = test::read_file(source());
  const std::vector<uint8_t> two(clip.begin(), clip.begin() + 2 * kPicture);
  struct {
    const char* args;
    int signal;  // 0: a folder takes the reconstruction's place while the pictures are coded
  } cases[] = {
      {"--output out.264 --recon late.yuv", 0},     {"--c-interface --output out.mp4", SIGTERM},
      {"--c-interface --output out.mp4", SIGINT},   {"--output out.264 --recon rec.yuv", SIGTERM},
      {"--output out.mp4 --recon rec.yuv", SIGINT},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const char* f : {"out.264", "out.mp4", "rec.yuv"}) test::write_file(dir.file(f), kEarlier);
    std::map<std::string, std::string> before = entries(dir.file(""));
    int st = 0;
    if (c.signal == 0) {
      // The stream, whole at the end, is not moved either.
      st = run_fed(dir.file(""), c.args, clip, [&] { fs::create_directory(dir.file("late.yuv")); });
      EXPECT_EQ(exit_code(st), 1) << c.args;
      before["late.yuv"] = "folder of 0";
    } else {
      st = run_fed(
          dir.file(""), c.args, two, [] {}, c.signal);
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signal) << c.args << ": status " << st;
    }
    EXPECT_EQ(entries(dir.file("")), before) << c.args << ", signal " << c.signal;
  }
}

// What is in a pipe now, read without waiting.
std::vector<uint8_t> drain(int fd) {
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

TEST(CliOutputs, FifoTakesTheStreamAndTheReconstruction) {
  test::TempDir dir;
  const std::string stream = dir.file("stream.264"), rec = dir.file("rec.yuv");
  ASSERT_EQ(mkfifo(stream.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(rec.c_str(), 0644), 0);
  // The reading ends, open here before the program runs; both pipes hold more than the three
  // small pictures' stream and reconstruction, so the program never waits for this reader.
  const int stream_fd = ::open(stream.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int rec_fd = ::open(rec.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(stream_fd, 0);
  ASSERT_GE(rec_fd, 0);
  int st = 0;
  std::string log = test::run(
      command(dir.file(""), "--input " + source() + " --qp 30 --output stream.264 --recon rec.yuv"),
      &st);
  EXPECT_EQ(exit_code(st), 0) << log;
  EXPECT_TRUE(fs::is_fifo(stream) && fs::is_fifo(rec)) << "the pipes stay in place";
  const std::string got = Inputs::get().file("fifo-stream.264");
  test::write_file(got, drain(stream_fd));
  const std::vector<uint8_t> rec_bytes = drain(rec_fd);
  close(stream_fd);
  close(rec_fd);
  const std::string dec = Inputs::get().file("fifo-dec.yuv");
  log = test::run("ffmpeg -v error -xerror -y -i " + got + " -f rawvideo -pix_fmt yuv420p " + dec,
                  &st);
  EXPECT_EQ(exit_code(st), 0) << log;
  EXPECT_EQ(test::read_file(dec).size(), 3u * kPicture) << "FFmpeg decodes every picture";
  EXPECT_TRUE(test::read_file(dec) == rec_bytes)
      << "the reconstruction through its pipe equals the decoding";
}

TEST(CliOutputs, TemporariesOfDeadRunsAreSwept) {
  test::TempDir dir;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stale_out =
      dir.file(".out.encoding-" + std::to_string(dead) + "-abcdefghijkl.part");
  const std::string stale_rec =
      dir.file(".rec.encoding-" + std::to_string(dead) + "-mnopqrstuvwx.part");
  const std::string live =
      dir.file(".out.encoding-" + std::to_string(getpid()) + "-abcdefghijkl.part");
  for (const std::string& f : {stale_out, stale_rec, live}) test::write_file(f, kEarlier);
  int st = 0;
  const std::string log = test::run(
      command(dir.file(""), "--input " + source() + " --output out.mp4 --recon rec.yuv"), &st);
  ASSERT_EQ(exit_code(st), 0) << log;
  EXPECT_FALSE(fs::exists(stale_out));
  EXPECT_FALSE(fs::exists(stale_rec));
  EXPECT_TRUE(fs::exists(live)) << "the file of a living process stays";
  EXPECT_EQ(fs::file_size(dir.file("rec.yuv")), 3u * kPicture);
}

}  // namespace
}  // namespace video_encoder
