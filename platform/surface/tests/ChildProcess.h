// ChildProcess: a test helper program run as a second process, spoken to by lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform::surface::testing {

// Starts `program` with `args`, its standard input and output on pipes. Its environment is
// ours. The destructor closes its input and waits for it.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn " + program);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~ChildProcess() {
    closeInput();
    if (pid_ > 0) wait();
    if (output_ != nullptr) fclose(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line the child writes, without its line feed; empty at the end of its output.
  std::string readLine() {
    std::string line;
    int c;
    while ((c = fgetc(output_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
  }
  void writeLine(const std::string& line) {
    std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to child");
    }
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // The exit status as waitpid gives it.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// A fresh registry folder for this test program, used by it and by the children it starts.
inline std::string useFreshRegistry() {
  std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  pattern += "/surface-registry-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  setenv("TESSERINE_SURFACE_REGISTRY", pattern.c_str(), 1);
  return pattern;
}

}  // namespace platform::surface::testing
