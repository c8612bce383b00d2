// The older build's files on a disk that fills up: the room a file written later holds on the
// disk, the JSON array file's refused items, and the bound of "metadata.json" that sizes its
// room. The full disks are small tmpfs mounts (the tests skip where mounting is not allowed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include <platform/json/Decoder.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Utilities/ReservedFile.h>
#include <strovel/compat/MetadataSizeBound.h>
#include <strovel/compat/StreamingJSONWriter.h>
#include <test_support/SmallDisk.h>

#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;
using test_support::SmallDisk;

// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReservedFileTest, TheRoomTakesItsFileOnAFullDiskAndTheRestGoesBack) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::uint64_t before = disk.freeBytes();
  const auto target = disk.path() / "metadata.json";
  const std::string document(6000, 'm');
  {
    ReservedFile room(target);
    room.reserve(10000);
    EXPECT_EQ(room.reservedBytes(), 10000u);
    EXPECT_LE(disk.freeBytes(), before - 3 * 4096);
    EXPECT_EQ(listing(disk.path()), std::vector<std::string>{});  // the room has no name
    disk.fill();
    room.write(document);
    EXPECT_EQ(room.reservedBytes(), 0u);
  }
  EXPECT_EQ(readFile(target), document);
  EXPECT_EQ(listing(disk.path()), (std::vector<std::string>{"filler", "metadata.json"}));
  std::filesystem::remove(disk.path() / "filler");
  // Two pages hold the document; the third one of the room is back.
  EXPECT_EQ(disk.freeBytes(), before - 2 * 4096);

  // More than the room on a full disk: refused, and nothing is left at the name or beside it.
  {
    ReservedFile small(disk.path() / "other.json");
    small.reserve(100);
    disk.fill();
    try {
      small.write(std::string(9000, 'o'));
      ADD_FAILURE() << "a file larger than its room was written on a full disk";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOSPC);
    }
  }
  EXPECT_EQ(listing(disk.path()), (std::vector<std::string>{"filler", "metadata.json"}));

  // A room never used goes back whole.
  std::filesystem::remove(disk.path() / "filler");
  const std::uint64_t unused = disk.freeBytes();
  {
    ReservedFile room(disk.path() / "unused.json");
    room.reserve(40000);
    EXPECT_LE(disk.freeBytes(), unused - 40000);
  }
  EXPECT_EQ(disk.freeBytes(), unused);
  EXPECT_EQ(listing(disk.path()), std::vector<std::string>{"metadata.json"});
}

TEST(ReservedFileTest, ALinkAtTheNameIsReplacedAndNeverFollowed) {
  TempDir dir;
  std::ofstream(dir / "elsewhere") << "keep";
  std::filesystem::create_symlink(dir / "elsewhere", dir / "metadata.json");
  ReservedFile room(dir / "metadata.json");
  room.reserve(64);
  room.write("{}");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "metadata.json"));
  EXPECT_EQ(readFile(dir / "metadata.json"), "{}");
  EXPECT_EQ(readFile(dir / "elsewhere"), "keep");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"elsewhere", "metadata.json"}));
}

TEST(CompatStreamingJSONWriterTest, AFullDiskRefusesWholeItemsAndTheFileStillCloses) {
  TempDir dir;
  SmallDisk disk(dir / "disk", "128k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto file = disk.path() / "mousemoves-0.json";
  compat::StreamingJSONWriter writer(file);
  writer.writeEncoded("1");
  disk.fill();
  // The file's last page takes items until it is full; the next item is refused whole.
  const std::string text(300, 'x'), item = json(text).dump();
  std::size_t written = 1;
  for (;; ++written) {
    try {
      writer.writeEncoded(item);
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOSPC);
      break;
    }
    ASSERT_LT(written, 100u) << "the disk never filled";
  }
  EXPECT_THROW(writer.writeEncoded(item), std::system_error);
  writer.close();
  const json items = json::parse(readFile(file));
  ASSERT_EQ(items.size(), written);
  EXPECT_EQ(items.back(), text);
  EXPECT_EQ(listing(disk.path()), (std::vector<std::string>{"filler", "mousemoves-0.json"}));
}

constexpr double kWidest = -1.7976931348623157e+308;

json widestTiming() {
  return {{"unixStartMs", kWidest},
          {"unixEndMs", kWidest},
          {"processTimeStartMs", kWidest},
          {"processTimeEndMs", kWidest},
          {"durationMs", kWidest}};
}

// What the recorders list at most, written out by hand: every optional key, the longest
// numbers, file names with the longest session numbers, ids that need escapes and default ids.
json widestEntries(const json& channels, std::size_t sessions) {
  const double widest = kWidest;
  const json timing = widestTiming();
  const json bounds{{"x", widest}, {"y", widest}, {"width", widest}, {"height", widest}};
  const json size{{"width", widest}, {"height", widest}};
  const std::string n = "18446744073709551615";
  json entries = json::array();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    json configuration = channels[i];
    const std::string type = configuration["type"];
    configuration.erase("type");
    const std::string id = configuration.contains("id")
                               ? configuration["id"].get<std::string>()
                               : "channel-" + std::to_string(i) + "-legacy-microphone";
    const std::string movie = id + "-" + n + ".mp4", changes = id + "-" + n + "-changes.json";
    json session = timing;
    if (type == "input") {
      entries.push_back({{"type", "cursor"},
                         {"id", id},
                         {"configuration", json::object()},
                         {"cursorsInfoFile", "cursors.json"},
                         {"cursorImagesFolder", "cursors"}});
      session.update({{"mouseMovesFilename", "mousemoves-" + n + ".json"},
                      {"mouseClicksFilename", "mouseclicks-" + n + ".json"},
                      {"keyStrokesFilename", "keystrokes-" + n + ".json"}});
    } else if (type == "webcam") {
      session.update({{"outputFilename", movie},
                      {"changesFilename", changes},
                      {"deviceFrameRate", widest},
                      {"videoSize", size}});
    } else if (type == "externalDevice") {
      session.update({{"outputFilename", movie},
                      {"changesFilename", changes},
                      {"videoSize", size},
                      {"videoOrientation", "landscape"}});
    } else if (type == "display" || type == "legacyDisplay") {
      session.update({{"outputFilename", movie},
                      {"changesFilename", changes},
                      {"displayRefreshRate", widest},
                      {"bounds", bounds},
                      {"recordingScale", widest}});
    } else if (type == "window") {
      session.update({{"outputFilename", movie},
                      {"changesFilename", changes},
                      {"initialDisplayRefreshRate", widest},
                      {"initialWindowBounds", bounds}});
    } else {
      session["outputFilename"] = id + "-" + n + ".m4a";
    }
    const std::string kind = type == "legacyMicrophone" ? "microphone" : type;
    entries.push_back({{"type", kind},
                       {"id", id},
                       {"configuration", configuration},
                       {"sessions", json::array()}});
    for (std::size_t s = 0; s < sessions; ++s) entries.back()["sessions"].push_back(session);
  }
  return entries;
}

TEST(MetadataSizeBoundTest, HoldsTheLargestDocumentItsChannelsCanList) {
  ScopedBuildVariant older(BuildVariant::older);
  const std::string escaped =
      std::string(40, '"') + std::string(40, '\\') + std::string(40, '\x01');
  const json crop{{"yAxis", "bottomBasedIncreasingUpwards"},
                  {"x", kWidest},
                  {"y", 1},
                  {"width", 2},
                  {"height", 3}};
  const json channels = json::array({
      {{"type", "input"},
       {"id", escaped + "in"},
       {"captureKeyStrokes", true},
       {"logLevel", "trace"}},
      {{"type", "webcam"},
       {"id", "cam"},
       {"deviceId", std::string(200, 'c')},
       {"maximumWidth", 1920},
       {"averageBitRate", 6000000}},
      {{"type", "microphone"}, {"deviceId", std::string(300, 'm')}},
      {{"type", "legacyMicrophone"}, {"deviceId", "lm"}},
      {{"type", "externalDevice"}, {"id", std::string(128, 'p')}, {"deviceId", "phone"}},
      {{"type", "legacyDisplay"}, {"id", "ld"}, {"displayId", 4294967295u}, {"cropRect", crop}},
      {{"type", "display"},
       {"id", "d"},
       {"displayId", 1},
       {"cropRect", crop},
       {"includedWindowIds", {1, 2, 3}},
       {"excludeFinderDesktopIcons", true},
       {"excludeDockDesktopIcons", false}},
      {{"type", "window"}, {"id", "w"}, {"windowId", 4294967295u}},
      {{"type", "systemAudio"}, {"id", "sa"}, {"excludedProcessIds", {1, 2, 3, 4}}},
  });
  const auto configuration = platform::json::fromJSON<Configuration>(
      json{{"outputDirectory", "/r"}, {"channels", channels}}.dump());
  const compat::MetadataSizeBound bound(configuration);
  std::uint64_t previous = 0;
  for (std::size_t sessions : {1, 2, 7, 40}) {
    json document{{"strovelVersion", "1.10.1"},
                  {"logFilename", "strovel.log"},
                  {"sessions", json::array()},
                  {"recorders", widestEntries(channels, sessions)}};
    for (std::size_t s = 0; s < sessions; ++s) document["sessions"].push_back(widestTiming());
    // The bytes the conductor writes for it.
    const auto metadata = platform::json::fromJSON<Metadata>(document.dump());
    const std::size_t size = metadata.fileContents().size();
    const std::uint64_t room = bound.bytes(sessions);
    SCOPED_TRACE(sessions);
    EXPECT_GE(room, size);
    EXPECT_LT(room, 2 * size + 4096);  // a bound, not a guess far beyond it
    EXPECT_EQ(room % 4096, 0u);
    EXPECT_GT(room, previous);
    previous = room;
  }
}

}  // namespace
}  // namespace strovel::testing
