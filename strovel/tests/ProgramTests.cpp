// Runs the real strovel program as a child process and checks its streams and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Filled by run, which sets one of the two numbers: a normal exit leaves signal at 0, and death by
// a signal leaves exitCode at -1. A run of crash thus gives -1 and SIGFPE.
struct Result {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

// Without TESSERINE_BINARY_DIR the path is ./bin/strovel, so the tests then depend on the folder
// they are started from.
std::string program() {
  const char* dir = std::getenv("TESSERINE_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/strovel";
}

// Reads from the descriptor's current offset, so a file that was just written must be rewound
// first. A read error ends the text just as the end of the file does, and the descriptor stays
// open for the caller to close.
std::string slurp(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

// Runs strovel with `args`, `input` on standard input (or the file at `inputPath`, opened for
// reading), TZ=UTC.
Result run(const std::vector<std::string>& args, const std::string& input = "",
           const char* inputPath = nullptr) {
  char inPath[] = "/tmp/strovel-in-XXXXXX";
  char outPath[] = "/tmp/strovel-out-XXXXXX";
  char errPath[] = "/tmp/strovel-err-XXXXXX";
  // Files take any amount of output while the parent sits in waitpid; a pipe that nobody drains
  // would fill up and block the child. mkstemp writes the final names into the arrays, which the
  // unlink calls at the end use.
  int in = mkstemp(inPath), out = mkstemp(outPath), err = mkstemp(errPath);
  // Writing leaves the offset at the end, and the child shares that offset after fork. Without the
  // rewind that follows, the program would see empty input.
  EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  std::string path = program();
  pid_t pid = fork();
  if (pid == 0) {
    // Changes only the child's copy of `in`; the parent still closes and unlinks its temporary
    // file. Opening a directory such as "/" read-only succeeds, so the failure shows up in the
    // program's first read.
    if (inputPath != nullptr) in = ::open(inputPath, O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TZ", "UTC", 1);
    // A pending alarm survives execv, so the limit holds for the program itself; such a run comes
    // back with signal SIGALRM and exitCode -1.
    alarm(120);  // a run that hangs ends on SIGALRM: its test fails instead of holding the run
    // The array holds bare pointers into `path` and `args`, which both outlive the execv call, and
    // must end with a null pointer.
    std::vector<char*> argv{path.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output copied
    // from the test process, and 127 matches none of the exit codes the tests expect.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  // The child's writes moved the shared offsets to the end, hence the rewinds before these reads.
  r.out = slurp(out);
  r.err = slurp(err);
  for (int fd : {in, out, err}) ::close(fd);
  for (const char* p : {inPath, outPath, errPath}) ::unlink(p);
  return r;
}

// The expression is pasted into print(...), so a comma-separated list comes back with spaces
// between the values: "d['type'], d['strovel']" gives "invalidConfiguration True". Python's errors
// are merged into the result, so text that is not exactly one JSON document fails the comparison
// and shows the traceback.
std::string pythonJSON(const std::string& text, const std::string& expression) {
  char dataPath[] = "/tmp/strovel-json-XXXXXX";
  char scriptPath[] = "/tmp/strovel-py-XXXXXX";
  int data = mkstemp(dataPath), script = mkstemp(scriptPath);
  std::string code =
      "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expression + ")\n";
  EXPECT_EQ(::write(data, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(::write(script, code.data(), code.size()), static_cast<ssize_t>(code.size()));
  ::close(data);
  ::close(script);
  std::string command = std::string("python3 ") + scriptPath + " " + dataPath + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string result = slurp(fileno(p));
  pclose(p);
  ::unlink(dataPath);
  ::unlink(scriptPath);
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/strovel-prog-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A final newline adds no empty last line: "a\nb\n" and "a\nb" both give two lines. A test that
// needs the closing newline has to check for it separately.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ProgramTest, VersionHelpAndUsageErrors) {
  auto version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "2.7.0+tq.5\n");
  EXPECT_EQ(version.err, "");

  auto bare = run({});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_NE(bare.out.find("Record multiple channels in perfect sync"), std::string::npos);
  EXPECT_NE(bare.out.find("discover"), std::string::npos);
  EXPECT_EQ(bare.err, "");

  auto help = run({"record", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("trace,debug,info,notice,warning,error,critical"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("notice"), std::string::npos);

  // `discover --once` differs from the successful run further down only in lacking
  // --log-file-path.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"record", "--log-level", "verbose"},
                                             {"--frobnicate"},
                                             {"nonsense"},
                                             {"record", "--log-level"},
                                             {"discover", "--once"},
                                             {"record", "-log-level", "debug"}}) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 64) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  }
}

TEST(ProgramTest, UndecodableConfigurationGivesOneErrorLineAndTheHeldLogLines) {
  // Empty input, a value of the wrong type, and JSON cut off after line breaks; the last shows
  // that line breaks in the input do not split the error record.
  for (const std::string input :
       {"", "{\"outputDirectory\": 3}", "{\r\n\"outputDirectory\":\r\n"}) {
    auto r = run({"record", "--log-level", "debug"}, input);
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(pythonJSON(r.err,
                         "d['type'], d['strovel'], d['errorTitle'] == "
                         "'invalidConfiguration: ' + d['message']"),
              "invalidConfiguration True True");
    auto log = lines(r.out);
    // Guards the indexing below. The error report spans several lines, so its type is looked for
    // in the whole output and the closing message in the last line.
    ASSERT_GE(log.size(), 4u) << r.out;
    EXPECT_NE(log[0].find(" error    [Record] Error during initialization"), std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find(" warning  [App] Redirecting logs to stdout, because logs are not "
                          "redirected to a file."),
              std::string::npos)
        << log[1];
    EXPECT_NE(log[2].find(" critical [App] Reporting terminal error: {"), std::string::npos);
    EXPECT_NE(r.out.find("\"type\" : \"invalidConfiguration\""), std::string::npos);
    EXPECT_NE(log.back().find(" critical [App] Terminating app"), std::string::npos) << log.back();
    // The time stamp fills the first 23 characters and the UTC offset the next five, which are
    // +0000 because run sets TZ.
    EXPECT_TRUE(log[0].starts_with("20") && log[0].substr(23, 5) == "+0000") << log[0];
  }
}

TEST(ProgramTest, EmptyInputIsDataCorruptedAtTheRoot) {
  auto r = run({"record"}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(pythonJSON(r.err, "d['message'].startswith('Data corrupted at ')"), "True") << r.err;
}

TEST(ProgramTest, UnreadableInputSaysWhyInsteadOfReadingAsEmpty) {
  auto r = run({"record"}, "", "/");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(pythonJSON(r.err, "d['type'], d['message']"),
            "invalidConfiguration The configuration could not be read from standard input: Is a "
            "directory")
      << r.err;
}

TEST(ProgramTest, DiscoverOncePrintsAnEmptyDocumentAndLogsToTheFile) {
  TempDir dir;
  std::string logPath = dir / "d.log";
  {
    // The block ends the stream's life, which flushes the old text to disk before the program
    // starts.
    std::ofstream old(logPath);
    old << "old content\n";
  }
  auto r = run({"discover", "--log-file-path", logPath, "--once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n  \"cameras\" : [],\n  \"displays\" : [],\n  \"externalDevices\" : [],\n  "
            "\"microphones\" : [],\n  \"strovel\" : true\n}\n")
      << r.out;
  EXPECT_EQ(pythonJSON(r.out, "sorted(d.keys()), d['strovel']"),
            "['cameras', 'displays', 'externalDevices', 'microphones', 'strovel'] True");
  std::ifstream file(logPath);
  std::stringstream s;
  s << file.rdbuf();
  auto log = lines(s.str());
  ASSERT_GE(log.size(), 4u) << s.str();
  EXPECT_NE(log[0].find("debug    [Discover] Starting Discover command. appStart="),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[0].find(" version=2.7.0+tq.5"), std::string::npos);
  EXPECT_NE(log[1].find("debug    [Discover] Redirecting logs to file. url=file://" + logPath),
            std::string::npos)
      << log[1];
  EXPECT_NE(log[2].find("notice   [Discover] Redirected logs to file."), std::string::npos);
  EXPECT_NE(log.back().find("notice   [Discover] Finished Discover command."), std::string::npos);
  EXPECT_EQ(s.str().find("old content"), std::string::npos);

  // Reuses the same file: debug and notice lines left over from the first run would fail the loop
  // below, so this also checks that the log starts afresh.
  auto warning = run({"discover", "--log-file-path", logPath, "--once", "--log-level", "warning"});
  EXPECT_EQ(warning.exitCode, 0);
  std::ifstream again(logPath);
  std::stringstream t;
  t << again.rdbuf();
  // Only warnings and worse get through (without an X server the display list warns).
  for (const auto& line : lines(t.str())) {
    EXPECT_TRUE(line.find(" warning  [") != std::string::npos ||
                line.find(" error    [") != std::string::npos ||
                line.find(" critical [") != std::string::npos)
        << line;
  }
  EXPECT_EQ(t.str().find("[Discover] Starting Discover command."), std::string::npos);
}

TEST(ProgramTest, DiscoverIntoAnUnusableLogFileFailsWithExitCodeOne) {
  TempDir dir;
  // A FIFO that nobody reads would hold an open for writing forever.
  const std::string fifo = dir / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The first path lies in a folder that does not exist. If the program blocked on the FIFO
  // instead, the alarm would end it and exitCode would be -1, not 1.
  for (const std::string& logPath : {dir / "missing/d.log", fifo}) {
    SCOPED_TRACE(logPath);
    auto r = run({"discover", "--log-file-path", logPath, "--once"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
    EXPECT_NE(r.err.find("Unable to create file " + logPath), std::string::npos) << r.err;
  }
}

TEST(ProgramTest, CrashEndsAbnormally) {
  auto r = run({"crash"});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGFPE);
}

}  // namespace
