// `strovel discover` as the application runs it, against a private PulseAudio daemon, Xvfb and
// simulation files; documents are checked with python3's json.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <test_support/TempDir.h>
#include <test_support/XvfbFixture.h>

// POSIX leaves the declaration of environ to the program; the camera test passes it on so that its
// child inherits the test's own environment.
extern char** environ;

namespace strovel {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
// Gives the first line without its newline, which suits the one-line server file; a file that
// cannot be opened gives an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}
std::string strovelPath() { return env("TESSERINE_BINARY_DIR") + "/bin/strovel"; }
std::string pulseServer() { return readText(env("STROVEL_PULSE_STATE") + "/server"); }
std::string xDisplay() { return test_support::xvfbDisplay(env("STROVEL_X11_STATE")); }

// Runs a shell command with the fixture's servers; its standard output.
std::string shell(const std::string& command, int* status = nullptr) {
  // Assignments in front of a command hold for that command alone, and more of them may follow.
  // Callers use this to put STROVEL_SIMULATED_DEVICES='...' at the start of their own command.
  const std::string full =
      "PULSE_SERVER='" + pulseServer() + "' DISPLAY='" + xDisplay() + "' " + command;
  FILE* pipe = popen(full.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the shell and gives a wait status, not an exit code, so a caller who asks for
  // it has to take it apart with WEXITSTATUS.
  const int result = pclose(pipe);
  if (status) {
    *status = result;
  } else {
    // A caller who does not ask for the status expects success: a nonzero end fails the test here,
    // but the output is still returned.
    EXPECT_EQ(result, 0) << command << "\n" << out;
  }
  return out;
}

// A PulseAudio module loaded for one test, unloaded at its end.
class Module {
 public:
  // pactl prints the index of the module it loaded, and std::stoi stops at the newline, so "23\n"
  // gives 23. That index is what the destructor needs to unload the same module.
  explicit Module(const std::string& arguments)
      : index_(std::stoi(shell("pactl load-module " + arguments))) {}
  ~Module() { shell("pactl unload-module " + std::to_string(index_)); }
  // A copy would unload the same index a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

 private:
  int index_;
};

// Python's own rendering of the document in the once form: sorted keys, two-space indent,
// " : ", slashes escaped. The program's output must be exactly this.
std::string pythonPretty(const std::string& document, test_support::TempDir& dir) {
  const auto path = dir / "document.json";
  // The document goes through a file, so its quotes need no escaping for the shell. The temporary
  // stream is closed at the end of this statement, before Python opens the file.
  std::ofstream(path) << document;
  // json.dumps leaves slashes alone, so the replacement turns USB/AB into USB\/AB. It can run over
  // the whole text because JSON has slashes only inside strings. print adds the final newline that
  // the program's output must have too.
  return shell(
      "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(json.dumps(d, indent=2, sort_keys=True, separators=(\",\", \" : \"), "
      "ensure_ascii=False).replace(\"/\", \"\\\\/\"))' '" +
      path.string() + "'");
}

// `strovel discover` running continuously; lines are read as they come.
class Discover {
 public:
  // Starts the program with pipes for its output and an environment made only of the entries
  // listed here, so a STROVEL_SIMULATED_DEVICES set for the test itself does not reach it.
  // Failures are EXPECTs because a constructor cannot use the ASSERT macros.
  explicit Discover(test_support::TempDir& dir, const std::string& simulation = "") {
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the started program. The copies that
    // adddup2 makes as descriptors 1 and 2 do not carry the flag and stay open.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string log = (dir / "discover.log").string();
    std::vector<std::string> args{strovelPath(), "discover",    "--log-file-path",
                                  log,           "--log-level", "debug"};
    // posix_spawn takes arrays of char pointers ending in null. These point into the strings of
    // args, which must neither change nor go away before the spawn; envp relies on environment in
    // the same way.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"PULSE_SERVER=" + pulseServer(), "DISPLAY=" + xDisplay(),
                                         "PATH=" + env("PATH")};
    if (!simulation.empty()) environment.push_back("STROVEL_SIMULATED_DEVICES=" + simulation);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the write ends closed on this side, a read of out_ meets the end of file once the
    // program's own copies are gone, instead of blocking for good.
    out_ = out[0];
    err_ = err[0];
  }
  ~Discover() {
    kill(pid_, SIGTERM);
    // Reaps the child and blocks until it has ended, so no test leaves a running program behind
    // for the next one.
    waitpid(pid_, nullptr, 0);
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output; empty at its end or after `limit`.
  std::string nextLine(std::chrono::milliseconds limit = 60s) {
    // One deadline covers the whole call: pieces of a line that trickle in do not extend the
    // limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      // The buffer is searched before anything is read, since one read can bring several lines.
      // After "a\nb\n" this call returns a, and the next returns b without polling.
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{out_, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the deadline decides
      // whether to wait again.
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      // At the end of the output an unfinished line is not handed out; the caller gets the empty
      // string, as for a timeout.
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The next document, checked to be one compact JSON line; null when none came.
  json nextDocument(std::chrono::milliseconds limit = 60s) {
    std::string line = nextLine(limit);
    // nullptr becomes a JSON null, which callers test with is_null(). Text that is not JSON makes
    // json::parse throw instead.
    if (line.empty()) return nullptr;
    // The pretty form puts " : " between key and value, so finding it would mean the continuous
    // mode had used the wrong form. No name in these tests may contain that sequence.
    EXPECT_EQ(line.find(" : "), std::string::npos) << line;
    EXPECT_EQ(line.find("\n  "), std::string::npos) << line;
    return json::parse(line);
  }

  // Documents until one satisfies `wanted` (returned) or none comes within `limit` (null).
  template <class F>
  json documentWhere(F wanted, std::chrono::milliseconds limit = 60s) {
    // The limit is shared by all documents read here; each read gets only what is left of it, so a
    // stream of unwanted documents cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      json document = nextDocument(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (document.is_null()) return nullptr;
      if (wanted(document)) return document;
    }
    return nullptr;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int err_ = -1;
  std::string buffer_;
};

std::vector<std::string> names(const json& list) {
  std::vector<std::string> result;
  for (const auto& item : list) result.push_back(item.at("name"));
  return result;
}

TEST(DiscoverOnceTest, PrintsOnePrettyDocumentWithTheMicrophonesAndTheDisplay) {
  test_support::TempDir dir;
  // The sources are loaded in the order Zeta, USB/AB, alpha, which differs from the order expected
  // below, so the load order alone would not pass.
  Module zeta("module-sine-source source_name=zeta_mic source_properties=device.description=Zeta");
  Module slash(
      "module-sine-source source_name=usb_mic source_properties=device.description=USB/AB");
  Module lower(
      "module-sine-source source_name=lower_mic "
      "source_properties=device.description=alpha");
  Module sink("module-null-sink sink_name=discover_sink");  // its monitor is no microphone
  const std::string out = shell("'" + strovelPath() + "' discover --once --log-file-path '" +
                                (dir / "discover.log").string() + "'");
  EXPECT_EQ(out, pythonPretty(out, dir));
  // This looks at the raw text, because parsing would turn the escaped slash back into a plain
  // one.
  EXPECT_NE(out.find("\"USB\\/AB\""), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), 1u);  // "{" on a line of its own: the pretty form

  const json document = json::parse(out);
  EXPECT_EQ(document.at("strovel"), true);
  EXPECT_FALSE(document.contains("externalDevicesError"));
  std::vector<std::string> microphones;
  for (const auto& m : document.at("microphones")) {
    const std::string id = m.at("deviceID");
    EXPECT_NE(id, "discover_sink.monitor");
    // The daemon may offer other sources as well, so only the three loaded here are collected, in
    // the order of the document.
    if (id == "zeta_mic" || id == "usb_mic" || id == "lower_mic") microphones.push_back(m["name"]);
    EXPECT_EQ(m.at("warningLidClosed"), false);
  }
  // The order is by character code, where capitals come before small letters: U, Z, a. An order
  // that ignored case would put alpha first.
  EXPECT_EQ(microphones, (std::vector<std::string>{"USB/AB", "Zeta", "alpha"}));
  auto all = names(document.at("microphones"));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  ASSERT_EQ(document.at("displays").size(), 1u);
  const json& display = document.at("displays").at(0);
  EXPECT_EQ(display.at("isMain"), true);
  EXPECT_EQ(display.at("bounds").at("width"), 1280);
  EXPECT_EQ(display.at("bounds").at("height"), 800);
  // No simulation file is given, so the number of cameras depends on the machine and only the type
  // is checked.
  EXPECT_EQ(document.at("cameras").is_array(), true);
  EXPECT_EQ(document.at("externalDevices"), json::array());
}

TEST(DiscoverContinuousTest, ANewSourceBringsALineWithTheNewMicrophone) {
  test_support::TempDir dir;
  Discover discover(dir);
  json first = discover.nextDocument();
  ASSERT_FALSE(first.is_null());
  auto hasNew = [](const json& d) {
    for (const auto& m : d.at("microphones")) {
      if (m.at("deviceID") == "new_sine") return true;
    }
    return false;
  };
  EXPECT_FALSE(hasNew(first));
  // Loaded only after the first document has been read and found to lack it, so the microphone
  // must arrive through an update.
  Module added("module-sine-source source_name=new_sine");
  EXPECT_FALSE(discover.documentWhere(hasNew).is_null());
}

TEST(DiscoverContinuousTest, ADisplayChangeBringsALine) {
  test_support::TempDir dir;
  Discover discover(dir);
  ASSERT_FALSE(discover.nextDocument().is_null());
  // Past the external devices' warm-up nothing else changes.
  while (!discover.nextDocument(3s).is_null()) {
  }
  // The loop above ended after three seconds without a document, so the next one can be put down
  // to this command.
  shell("xrandr --output screen --primary");
  json changed = discover.nextDocument();
  ASSERT_FALSE(changed.is_null());
  ASSERT_EQ(changed.at("displays").size(), 1u);
  EXPECT_EQ(changed.at("displays").at(0).at("isMain"), true);
}

// A simulation file in `dir`.
std::string simulationFile(test_support::TempDir& dir, const std::string& text) {
  // The name is fixed: a second call with the same directory overwrites the first file.
  const auto path = dir / "devices.json";
  std::ofstream(path) << text;
  return path.string();
}

// False also when sim-cam is not listed at all, so a wait for an inactive camera would accept a
// document without it.
bool cameraActive(const json& d) {
  for (const auto& c : d.at("cameras")) {
    if (c.at("deviceID") == "sim-cam") return c.at("isActive") == true;
  }
  return false;
}

TEST(DiscoverSimulationTest, ACameraIsActiveWhileAnotherProcessHoldsItsNode) {
  test_support::TempDir dir;
  const auto node = dir / "video-sim";
  // An ordinary empty file serves as the node; what makes the camera active is another process
  // having it open.
  std::ofstream(node) << "";
  Discover discover(dir, simulationFile(dir, R"({"cameras": [{"uniqueID": "sim-cam",
      "name": "Sim Camera", "node": ")" + node.string() +
                                                 R"("}]})"));
  json first = discover.nextDocument();
  ASSERT_FALSE(first.is_null());
  ASSERT_EQ(first.at("cameras").size(), 1u);
  EXPECT_EQ(first.at("cameras").at(0).at("name"), "Sim Camera");
  EXPECT_EQ(first.at("cameras").at(0).at("isDefault"), true);
  EXPECT_FALSE(cameraActive(first));

  pid_t child = 0;
  std::string path = node.string();
  // With -c, the argument after the command becomes $0, so the path needs no quoting of its own.
  // The shell opens it as descriptor 3 and then becomes sleep under the same process id, so
  // killing child also closes the descriptor.
  const char* argv[] = {"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 60", path.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  EXPECT_FALSE(discover.documentWhere(cameraActive).is_null());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(discover.documentWhere([](const json& d) { return !cameraActive(d); }).is_null());
}

TEST(DiscoverSimulationTest, OnceTellsWhichCamerasAnotherProcessHolds) {
  test_support::TempDir dir;
  const auto held = dir / "video-held";
  const auto free = dir / "video-free";
  std::ofstream(held) << "";
  std::ofstream(free) << "";
  const std::string file = simulationFile(
      dir, R"({"cameras": [{"uniqueID": "cam-held", "name": "Held", "node": ")" + held.string() +
               R"("}, {"uniqueID": "cam-free", "name": "Free", "node": ")" + free.string() +
               R"("}]})");
  std::ifstream holder(held);  // this test is the other process
  ASSERT_TRUE(holder.is_open());
  const std::string out =
      shell("STROVEL_SIMULATED_DEVICES='" + file + "' '" + strovelPath() +
            "' discover --once --log-file-path '" + (dir / "discover.log").string() + "'");
  const json document = json::parse(out);
  // Keyed by device, so the comparison does not depend on the order in which the cameras are
  // listed.
  std::map<std::string, bool> active;
  for (const auto& camera : document.at("cameras")) {
    active[camera.at("deviceID")] = camera.at("isActive");
  }
  EXPECT_EQ(active, (std::map<std::string, bool>{{"cam-free", false}, {"cam-held", true}}));
}

// A member without its enclosing braces: the tests append it after a comma and close the object
// themselves.
const char* kPhone = R"(
  "mobileEvents": [{"at": 0, "code": 1, "uniqueID": "phone-1", "paired": true,
    "properties": {"ProductType": "iPhone15,2", "DeviceEnclosureColor": "#1",
                   "DeviceName": "Test Phone"}}])";

bool phoneListed(const json& d) { return !d.at("externalDevices").empty(); }

TEST(DiscoverSimulationTest, AnAttachedPhoneAppearsAvailableAndOnlyALongLossRemovesIt) {
  test_support::TempDir dir;
  // Listed from the start; gone for 0.1 s at 3 s; gone for good at 6 s.
  Discover discover(dir, simulationFile(dir, std::string(R"({"enableDALStatus": -50,
      "externalDevices": [{"uniqueID": "phone-1", "name": "Capture", "timeline": [
        {"at": 0, "listed": true}, {"at": 3, "listed": false}, {"at": 3.1, "listed": true},
        {"at": 6, "listed": false}]}],)") + kPhone +
                                                 "}"));
  std::vector<json> documents;
  // Both predicates in this test record each document they see, so documents holds everything from
  // the first line to the removal.
  json listed = discover.documentWhere([&](const json& d) {
    documents.push_back(d);
    return phoneListed(d);
  });
  ASSERT_FALSE(listed.is_null());
  const json& phone = listed.at("externalDevices").at(0);
  EXPECT_EQ(phone.at("deviceID"), "phone-1");
  // The simulated capture device is called Capture; the name from the phone's own properties takes
  // precedence.
  EXPECT_EQ(phone.at("name"), "Test Phone");
  EXPECT_EQ(phone.at("availability"), "available");
  EXPECT_EQ(phone.at("modelID"), "iPhone15,2");
  // The simulation gives only a model identifier and a colour code; the marketing names and the
  // finish are worked out by the program.
  EXPECT_EQ(phone.at("modelMarketingName"), "iPhone 14 Pro");
  EXPECT_EQ(phone.at("finish"), "black");
  EXPECT_EQ(phone.at("modelFinishMarketingName"), "Space Black");

  // The short loss changes nothing; the long one removes the phone.
  json removed = discover.documentWhere([&](const json& d) {
    documents.push_back(d);
    return !phoneListed(d);
  });
  ASSERT_FALSE(removed.is_null());
  bool sawListedAfterFirst = false;
  for (const auto& d : documents) {
    // The failed enable is reported in each document, including those that list the phone: it does
    // not stop discovery.
    EXPECT_EQ(d.at("externalDevicesError"), "EnableDALError(status: -50)");
    if (phoneListed(d)) sawListedAfterFirst = true;
  }
  EXPECT_TRUE(sawListedAfterFirst);
  const std::string log = shell("cat '" + (dir / "discover.log").string() + "'");
  // The phone was removed only after the long loss: the documents carried it until then.
  int removals = 0;
  // Starting from false keeps documents before the first listing from counting. Unlisted, listed,
  // listed, unlisted gives one removal.
  bool previous = false;
  for (const auto& d : documents) {
    if (previous && !phoneListed(d)) ++removals;
    previous = phoneListed(d);
  }
  EXPECT_EQ(removals, 1);
}

// The once mode prints a single document and has no later line to correct it, so the phone must
// already be in it.
TEST(DiscoverSimulationTest, OnceWaitsForTheAttachedPhonesFirstList) {
  test_support::TempDir dir;
  const std::string file = simulationFile(dir, std::string(R"({
      "externalDevices": [{"uniqueID": "phone-1", "name": "Capture",
        "timeline": [{"at": 0, "listed": true}]}],)") +
                                                   kPhone + "}");
  const std::string out =
      shell("STROVEL_SIMULATED_DEVICES='" + file + "' '" + strovelPath() +
            "' discover --once --log-file-path '" + (dir / "discover.log").string() + "'");
  const json document = json::parse(out);
  ASSERT_EQ(document.at("externalDevices").size(), 1u);
  EXPECT_EQ(document.at("externalDevices").at(0).at("availability"), "available");
}

TEST(DiscoverSimulationTest, ABadSimulationFileIsRefusedByName) {
  test_support::TempDir dir;
  // A FIFO that nobody writes is refused at once, never waited on (timeout only ends a hang).
  const std::string fifo = (dir / "fifo.json").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so the program has to look at
  // the file's type first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {simulationFile(dir, R"({"cameras": [{"uniqueID": 3}]})"), "is refused"},
      {fifo, "cannot be read: it is a FIFO, not a regular file"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    int status = 0;
    // Standard error goes to a file, leaving out with standard output alone. If timeout had to end
    // the program it would exit with 124, which the check for 1 below would catch.
    const std::string out =
        shell("STROVEL_SIMULATED_DEVICES='" + file + "' timeout 60 '" + strovelPath() +
                  "' discover --once --log-file-path '" + (dir / "discover.log").string() +
                  "' 2>'" + (dir / "err").string() + "'",
              &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "");
    // Parsing the whole of standard error also requires that it holds one JSON record and nothing
    // else.
    const json error = json::parse(shell("cat '" + (dir / "err").string() + "'"));
    EXPECT_EQ(error.at("type"), "invalidConfiguration");
    EXPECT_NE(error.at("message").get<std::string>().find(file + " " + reason), std::string::npos)
        << error;
  }
}

}  // namespace
}  // namespace strovel
