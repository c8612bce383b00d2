// Two processes: this one makes surfaces and writes them, the bridge service opens them from
// handles it receives as call arguments.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <platform/json/Encoder.h>
#include <platform/json/Parser.h>
#include <platform/surface/SurfaceLock.h>

#include <halvard/surfaces/PixelContentHash.h>
#include <halvard/surfaces/SharedSurface.h>
#include <halvard/surfaces/SurfaceHandle.h>
#include <test_support/TempDir.h>

#include "SurfaceFixture.h"

// The child gets this environment, so it inherits the registry folder the fixture set with setenv
// and looks ids up in the same place as this process.
extern char** environ;

namespace halvard::surfaces {
namespace {

using platform::json::Value;

struct CallOutput {
  // Stays -1 when the spawn fails or a signal ends the child, a value no normal exit gives, since
  // exit statuses run from 0 to 255.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the service once in call mode with `handle` as its one argument.
CallOutput callOpen(const SurfaceHandle& handle) {
  const std::string dir = std::filesystem::temp_directory_path();
  std::string outPath = dir + "/surface-call-out-XXXXXX",
              errPath = dir + "/surface-call-err-XXXXXX";
  // mkstemp fills in the X's in place and creates the file. Its descriptor is closed at once
  // because the child opens the file by name.
  close(mkstemp(outPath.data()));
  close(mkstemp(errPath.data()));
  const std::string program = SURFACE_BRIDGE_SERVICE;
  const std::string arguments = "[" + platform::json::toJSON(handle) + "]";
  // These pointers reach into `program` and `arguments`, so both strings have to outlive the
  // spawn. posix_spawn needs the closing nullptr to find the end.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("call"),
                          const_cast<char*>("surfaceTests.open"),
                          const_cast<char*>(arguments.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files instead of pipes let the parent wait first and read later: a child with much output
  // cannot block on a full pipe. The files exist already, so there is no O_CREAT and the mode of 0
  // has no effect.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  CallOutput result;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Called only after waitpid, when the child has written all it will. Reading comes before
  // removal, so no temporary file stays behind.
  auto slurp = [](const std::string& path) {
    std::string text = test_support::readFile(path);
    std::filesystem::remove(path);
    return text;
  };
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

// The [name, message] of an error line's value.
std::pair<std::string, std::string> errorOf(const std::string& line) {
  Value message = platform::json::parse(line);
  const Value* error = message.find("error");
  // A line without an error comes back whole as the message, so the failed comparison shows what
  // the service printed.
  if (error == nullptr) return {"?", line};
  // The error may be a JSON string that holds the tagged array or the array itself. Either way
  // element 1 is the [name, message] pair.
  Value tagged = error->isString() ? platform::json::parse(error->asString()) : *error;
  const auto& fields = tagged.asArray().at(1).asArray();
  return {fields.at(0).asString(), fields.at(1).asString()};
}

std::string hexHash(const platform::surface::Surface& surface) {
  // Sixteen digits and the closing zero. Leading zeros are kept, so 0xab becomes
  // "00000000000000ab" and hashes compare as text.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, PixelContentHash::of(surface));
  return text;
}

void writePattern(const platform::surface::Surface& surface, std::uint8_t seed) {
  platform::surface::SurfaceWriteLock lock(surface);
  const std::uint64_t size = surface.layout().allocationBytes;
  // Fills the whole allocation, row padding included. With seed 1 the bytes start 1, 32, 63, and
  // at i = 9 the sum 280 wraps to 24.
  for (std::uint64_t i = 0; i < size; ++i) surface.baseAddress()[i] = std::uint8_t(i * 31 + seed);
}

class SurfaceBridgeTest : public testing::SurfaceFixture {};

TEST_F(SurfaceBridgeTest, AnotherProcessOpensHandlesAndRefusesAReusedId) {
  std::optional<SurfaceHandle> bgra, nv12;
  std::string bgraHash, nv12Hash;
  {
    auto made = SharedSurface::make(33, 7, SharedSurface::Format::kBgra);  // rows padded
    writePattern(made->surface(), 1);
    // The handle holds the surface from here on, so it outlives `made`, which ends with this
    // block.
    bgra.emplace(made->surface());
    bgraHash = hexHash(made->surface());
  }
  {
    auto made = SharedSurface::make(64, 32, SharedSurface::Format::kNv12);
    writePattern(made->surface(), 2);
    nv12.emplace(made->surface());
    nv12Hash = hexHash(made->surface());
  }
  // Equal hashes would let a service that opened the wrong surface pass the loop below.
  ASSERT_NE(bgraHash, nv12Hash);

  for (const auto& [handle, hash] : {std::pair{*bgra, bgraHash}, std::pair{*nv12, nv12Hash}}) {
    CallOutput call = callOpen(handle);
    // Stops the test here on failure, since the output parsed next is only there after a
    // successful call.
    ASSERT_EQ(call.exitCode, 0) << call.err;
    Value opened = platform::json::parse(call.out);
    EXPECT_EQ(opened.find("surfaceId")->asDouble(), handle.surfaceId);
    EXPECT_EQ(opened.find("key")->asString(), handle.key);
    EXPECT_EQ(opened.find("widthPx")->asDouble(), handle.widthPx);
    EXPECT_EQ(opened.find("heightPx")->asDouble(), handle.heightPx);
    EXPECT_EQ(opened.find("hash")->asString(), hash);
  }

  // This process lets the BGRA surface go; its id goes to the next surface made.
  SurfaceHandle stale = *bgra;
  // `stale` was copied with its reference to the surface. Both this one and the one in `bgra` must
  // go, or the surface would live on and its id would not be freed.
  stale.surface.reset();  // only what crosses the wire
  bgra.reset();
  EXPECT_FALSE(platform::surface::Surface::lookup(stale.surfaceId));
  CallOutput gone = callOpen(stale);
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(errorOf(gone.err),
            (std::pair<std::string, std::string>{
                "SurfaceHandleError", "Surface " + std::to_string(stale.surfaceId) + " (" +
                                          stale.key + ") is gone, or not global"}));

  // Same size and format as the lost surface, so the key alone tells the two apart.
  auto other = SharedSurface::make(33, 7, SharedSurface::Format::kBgra);
  SurfaceHandle otherHandle(other->surface());
  // The refusal below means something only if the id really was reused. A fresh id would give the
  // "is gone" message instead.
  ASSERT_EQ(other->surfaceId(), stale.surfaceId);
  CallOutput refused = callOpen(stale);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(
      errorOf(refused.err),
      (std::pair<std::string, std::string>{
          "SurfaceHandleError", "Surface " + std::to_string(stale.surfaceId) + " is no longer " +
                                    stale.key + " 33\u00d77: its ID now names another surface"}));
  // The same id opens with its new key, which shows that the call before was refused for its key
  // and not for its id.
  EXPECT_EQ(callOpen(otherHandle).exitCode, 0);
}

}  // namespace
}  // namespace halvard::surfaces
