// The older build's records and utilities: its configuration and "metadata.json" forms, the
// JSON array file, the retry and the ring buffer's map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <platform/concurrency/CancellationError.h>
#include <platform/json/Decoder.h>
#include <platform/json/TypeDiscriminated.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Utilities/RingBuffer.h>
#include <strovel/compat/RetryOnError.h>
#include <strovel/compat/StreamingJSONWriter.h>

#include "TestSupport.h"

namespace strovel::testing {
namespace {

using nlohmann::json;

// The guard lives until the return value has been built, so the whole decode runs under the older
// variant, whatever variant the caller has set.
Configuration decodeOlder(const json& document) {
  ScopedBuildVariant older(BuildVariant::older);
  return platform::json::fromJSON<Configuration>(document.dump());
}

json channelsDocument(json channels) {
  return {{"outputDirectory", "/tmp/x"}, {"channels", std::move(channels)}};
}

// Every row but the last breaks a rule and gives the exact message for it. Where two ids hold a
// forbidden character, as in "a/b" and "c:d", one message lists both, joined by a comma. An empty
// message marks the row that must pass.
TEST(CompatConfigurationTest, ValidateChecksInOrder) {
  struct Case {
    json channels;
    std::string message;
  } cases[] = {
      {json::array(), "No channels requested, nothing can be recorded"},
      {{{{"type", "microphone"}, {"id", "a"}, {"deviceId", "m"}},
        {{"type", "input"}, {"id", "a"}, {"captureKeyStrokes", false}}},
       "Ids must be unique: a"},
      {{{{"type", "microphone"}, {"id", "a/b"}, {"deviceId", "m"}},
        {{"type", "microphone"}, {"id", "c:d"}, {"deviceId", "n"}}},
       "Ids are used in filenames, may not contain ':' or '/' characters: a/b,c:d"},
      {{{{"type", "input"}, {"captureKeyStrokes", false}},
        {{"type", "input"}, {"captureKeyStrokes", true}}},
       "Only one input channel may be set"},
      {{{{"type", "webcam"}, {"deviceId", "a"}}, {{"type", "webcam"}, {"deviceId", "b"}}},
       "Only one webcam channel is supported"},
      {{{{"type", "legacyDisplay"}, {"displayId", 1}},
        {{"type", "legacyDisplay"}, {"displayId", 2}}},
       "Only one legacyDisplay channel is supported"},
      {{{{"type", "display"}, {"displayId", 1}}, {{"type", "display"}, {"displayId", 2}}},
       "Only one display channel is supported"},
      {{{{"type", "legacyDisplay"}, {"displayId", 1}}, {{"type", "window"}, {"windowId", 3}}},
       "Use either legacyDisplay or display/window channel"},
      {{{{"type", "window"}, {"windowId", 1}}, {{"type", "window"}, {"windowId", 2}}},
       "Only one window channel is supported"},
      {{{{"type", "systemAudio"}}, {{"type", "systemAudio"}}},
       "Only one systemAudio channel is supported"},
      {{{{"type", "systemAudio"}, {"includedProcessIds", json::array()}}},
       "SystemAudio: includedProcessIds cannot be set to empty array"},
      {{{{"type", "systemAudio"}, {"includedProcessIds", {1}}, {"excludedProcessIds", {2}}}},
       "SystemAudio: includedProcessIds and excludedProcessIds cannot both be set"},
      {{{{"type", "display"},
         {"displayId", 1},
         {"includedWindowIds", {1}},
         {"excludedWindowIds", {2}}}},
       "Display: includedWindowIds and excludedWindowIds cannot both be set"},
      // Passes: any number of microphones and attached devices, an empty exclusion list.
      {{{{"type", "microphone"}, {"deviceId", "a"}},
        {{"type", "legacyMicrophone"}, {"deviceId", "b"}},
        {{"type", "externalDevice"}, {"deviceId", "c"}},
        {{"type", "externalDevice"}, {"deviceId", "d"}},
        {{"type", "systemAudio"}, {"excludedProcessIds", json::array()}}},
       ""},
  };
  for (const auto& c : cases) {
    // Decoding stands outside the try below: these documents must decode without complaint, and
    // only validate() may refuse them. A throw here ends the test as a failure.
    Configuration configuration = decodeOlder(channelsDocument(c.channels));
    if (c.message.empty()) {
      EXPECT_NO_THROW(configuration.validate()) << c.channels.dump();
      continue;
    }
    try {
      configuration.validate();
      // ADD_FAILURE records the failure and lets the loop go on, so one row that wrongly passes
      // doesn't hide the results of the rows after it.
      ADD_FAILURE() << "passed: " << c.channels.dump();
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message(), c.message);
      // The title is the error type, a colon and a space, then the same message, so both accessors
      // are pinned by one expected text.
      EXPECT_EQ(e.errorTitle(), "invalidConfiguration: " + c.message);
    }
  }
}

TEST(CompatConfigurationTest, OlderChannelForms) {
  // No focus kind.
  EXPECT_THROW(decodeOlder(channelsDocument({{{"type", "focus"}}})),
               platform::json::UnknownDiscriminator);
  {
    // The same focus document decodes under the current variant. This shows that the refusal above
    // comes from the variant and not from a malformed document. The braces end this guard before
    // the older checks go on.
    ScopedBuildVariant current(BuildVariant::current);
    EXPECT_NO_THROW(
        platform::json::fromJSON<Configuration>(channelsDocument({{{"type", "focus"}}}).dump()));
  }
  // The webcam's average bit rate; a newer key is ignored.
  auto webcam = decodeOlder(channelsDocument({{{"type", "webcam"},
                                               {"deviceId", "cam"},
                                               {"averageBitRate", 6000000},
                                               {"codec", {{"h264", json::object()}}}}}));
  // The ASSERT that follows ends the test before the pointer is used, should the channel not have
  // decoded as a webcam.
  const auto* options = webcam.channels[0].optionsIf<Configuration::Webcam>();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->averageBitRate, 6000000);
  EXPECT_FALSE(options->codec.has_value());
  // Displays without compression settings, also when the document has them.
  auto displays = decodeOlder(channelsDocument(
      {{{"type", "display"}, {"displayId", 1}, {"videoCompressionSettings", "bogus"}}}));
  // The document does carry a value for this key, and a plain string at that. The decode neither
  // throws on it nor stores it.
  EXPECT_FALSE(displays.channels[0].optionsIf<Configuration::Display>()->videoCompressionSettings);
  // Written back in the older form.
  ScopedBuildVariant older(BuildVariant::older);
  // decodeOlder's own guard ended when it returned, so writing needs the guard declared just above
  // to get the older form.
  json written = json::parse(platform::json::toJSON(webcam));
  // The whole object is compared, so an extra key such as "codec", or a missing bit rate, would
  // fail here.
  EXPECT_EQ(written["channels"][0],
            (json{{"type", "webcam"}, {"deviceId", "cam"}, {"averageBitRate", 6000000}}));
}

// Writes one record in the older form, checks the text and the round trip, then damages copies of
// the parsed document one way at a time to see each refused.
TEST(CompatMetadataTest, OlderDocumentForm) {
  ScopedBuildVariant older(BuildVariant::older);
  Metadata metadata;
  metadata.state = Metadata::State::complete;  // what reading a file without "state" gives
  metadata.logFilename = "strovel.log";
  // The second argument is the session's length; zero makes the session whose ends are compared
  // further down.
  metadata.sessions.push_back(Metadata::SessionTiming::make(100, 0));
  Metadata::ExternalDevice device;
  device.id = "phone";
  device.sessions.push_back(
      {.outputFilename = "phone-0.mp4",
       .videoSize = {.width = 1170, .height = 2532},
       .videoOrientation = Metadata::ExternalDeviceVideoSession::Orientation::portrait,
       .changesFilename = std::nullopt,
       .timing = Metadata::SessionTiming::make(100, 2)});
  metadata.recorders.push_back(device);
  json doc = json::parse(metadata.fileContents());
  EXPECT_EQ(doc.at("strovelVersion"), "1.10.1");
  EXPECT_FALSE(doc.contains("state"));
  EXPECT_FALSE(doc["recorders"][0].contains("audioSessions"));
  EXPECT_EQ(doc["recorders"][0]["sessions"][0]["videoOrientation"], "portrait");
  // A session of no length: equal ends.
  EXPECT_EQ(doc["sessions"][0]["durationMs"], 0);
  EXPECT_EQ(doc["sessions"][0]["unixEndMs"], doc["sessions"][0]["unixStartMs"]);
  // The two are equal although "state" is never written, because the field was set above to the
  // value that reading gives when the key is absent. Any other state there would break this
  // comparison.
  EXPECT_EQ(platform::json::fromJSON<Metadata>(metadata.fileContents()), metadata);

  // Read back, every session end is required.
  json incomplete = doc;
  // Only the copy is changed. The complete document has just been read back successfully, so the
  // one erased key must be what causes the throw.
  incomplete["sessions"][0].erase("unixEndMs");
  EXPECT_THROW(platform::json::fromJSON<Metadata>(incomplete.dump()), platform::json::Error);
  // No focus recorder.
  json focus = doc;
  // The recorder list is replaced as a whole, so the focus entry is the only one the decoder
  // meets. The specific exception type shows that the kind itself was refused, not one of its
  // fields.
  focus["recorders"] = {{{"type", "focus"},
                         {"id", "f"},
                         {"configuration", json::object()},
                         {"sessions", json::array()}}};
  EXPECT_THROW(platform::json::fromJSON<Metadata>(focus.dump()),
               platform::json::UnknownDiscriminator);
}

TEST(CompatStreamingJSONWriterTest, FileFormsByteForByte) {
  TempDir dir;
  auto encodeItem = [](int b, std::string a) {
    return json{{"b", b}, {"a", a}};  // written with sorted keys
  };
  // The opening is "[\n" and the closing "\n]", with ",\n" between items. With no items the two
  // halves meet, which gives "[\n\n]", still valid JSON.
  std::vector<std::pair<int, std::string>> expected = {
      {0, "[\n\n]"},
      {1, "[\n{\"a\":\"x\",\"b\":1}\n]"},
      {2, "[\n{\"a\":\"x\",\"b\":1},\n{\"a\":\"y\",\"b\":2}\n]"}};
  for (const auto& [count, text] : expected) {
    auto file = dir / ("items-" + std::to_string(count) + ".json");
    compat::StreamingJSONWriter writer(file);
    // The count selects a prefix of the items: row 1 writes only the first, row 2 both, and row 0
    // goes straight to close().
    if (count >= 1) writer.writeEncoded(encodeItem(1, "x").dump());
    if (count >= 2) writer.writeEncoded(encodeItem(2, "y").dump());
    // The file must be closed before it is read, since it gets its final name only then.
    writer.close();
    std::string got = readFile(file);
    // nlohmann sorts object keys itself; the writer's own encoder is checked below.
    EXPECT_EQ(got, text);
    EXPECT_TRUE(json::accept(got));
  }
  // The writer's own encoding: compact, keys sorted.
  {
    auto file = dir / "typed.json";
    compat::StreamingJSONWriter writer(file);
    writer.write(Metadata::SessionTiming::make(1, 1));
    writer.close();
    std::string got = readFile(file);
    // The text starts with "[\n", so the search from index 2 skips the newline at index 1. The
    // next newline must be the one in the closing "\n]", at size - 2, which proves that the item
    // itself holds no line break.
    EXPECT_EQ(got.find('\n', 2), got.size() - 2);  // one item line, then "\n]"
    EXPECT_LT(got.find("durationMs"), got.find("processTimeEndMs"));
  }
}

TEST(CompatStreamingJSONWriterTest, RefusesWhatIsThereAndLeavesUnclosedFilesUnnamed) {
  TempDir dir;
  auto existing = dir / "mouse.json";
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before a
  // writer looks at the path.
  std::ofstream(existing) << "keep";
  auto other = dir / "elsewhere";
  std::ofstream(other) << "other";
  // The link's target exists and has content of its own, so a writer that followed the link would
  // change a file under another name.
  std::filesystem::create_symlink(other, dir / "link.json");
  for (const auto& path : {existing, dir / "link.json"}) {
    try {
      // The constructor itself must throw. The message names the path as given, so for the link it
      // is the link's path and not its target's.
      compat::StreamingJSONWriter writer(path);
      ADD_FAILURE() << "created " << path;
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message(), "File already exists at " + path.string());
      EXPECT_EQ(e.errorTitle(), "internalError: File already exists at " + path.string());
    }
  }
  EXPECT_EQ(readFile(existing), "keep");
  EXPECT_EQ(readFile(other), "other");
  try {
    // The parent directory is missing and the writer doesn't create it; this failure has a
    // different message from that of a taken name.
    compat::StreamingJSONWriter writer(dir / "missing" / "x.json");
    ADD_FAILURE();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Unable to create file " + (dir / "missing" / "x.json").string());
  }
  // Until it is closed the array is open-ended, and only under a partial name: no reader finds
  // a file at the final name that does not parse.
  {
    // The writer leaves this scope without close(), as it would when an exception unwinds past it.
    // Its destructor must not finish the array or give the file its final name.
    compat::StreamingJSONWriter writer(dir / "open.json");
    writer.writeEncoded("1");
    EXPECT_FALSE(std::filesystem::exists(dir / "open.json"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "open.json"));
  std::vector<std::string> partials;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // Only the prefix is fixed here; the rest of the partial name is left open, so the file has to
    // be searched for.
    if (name.starts_with("open.json.partial-")) partials.push_back(name);
  }
  // This has to be an ASSERT, because the next line reads partials[0].
  ASSERT_EQ(partials.size(), 1u);
  // The item has reached the disk although close() was never called, and the closing bracket is
  // absent.
  EXPECT_EQ(readFile(dir / partials[0]), "[\n1");
  // A file that came to the name meanwhile is not replaced.
  {
    compat::StreamingJSONWriter writer(dir / "late.json");
    // The name was free when the writer was constructed and is taken before close(). The
    // constructor's check therefore isn't enough: close() must refuse as well, with the same
    // message.
    std::ofstream(dir / "late.json") << "late";
    try {
      writer.close();
      ADD_FAILURE() << "closed over late.json";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message(), "File already exists at " + (dir / "late.json").string());
    }
  }
  EXPECT_EQ(readFile(dir / "late.json"), "late");
}

// maxAttempts counts the retries after the first call. With 3 and an operation that keeps failing
// there are 4 calls, numbered 0 to 3, and 3 waits between them; no wait follows the last failure.
// With 0 the operation still runs once.
TEST(CompatRetryTest, AttemptsAndWaitsAreCounted) {
  struct Case {
    int maxAttempts;
    int failures;  // the operation fails this many times, then returns its attempt
    int calls, waits;
    bool succeeds;
  } cases[] = {
      {0, 0, 1, 0, true},
      {0, 1, 1, 0, false},
      {6, 3, 4, 3, true},
      {3, 10, 4, 3, false},
  };
  for (const auto& c : cases) {
    int calls = 0, waits = 0;
    std::vector<int> attempts;
    auto operation = [&](int attempt, int max) {
      EXPECT_EQ(max, c.maxAttempts);
      attempts.push_back(attempt);
      // The comparison uses the count before the increment and the text the count after it, so the
      // first call throws "failure 1" and the last one's number equals the total of calls.
      if (calls++ < c.failures) throw std::runtime_error("failure " + std::to_string(calls));
      return attempt;
    };
    // The wait is passed in as a function, so the test counts the waits and checks their length
    // without spending the time.
    auto sleep = [&](double seconds) {
      EXPECT_EQ(seconds, 1.0);
      ++waits;
    };
    if (c.succeeds) {
      // The result is the zero-based number of the attempt that succeeded: three failures and then
      // a success make 4 calls and return 3.
      EXPECT_EQ(compat::retryOnError(c.maxAttempts, 1.0, operation, sleep), c.calls - 1);
    } else {
      // Only the last failure reaches the caller.
      try {
        compat::retryOnError(c.maxAttempts, 1.0, operation, sleep);
        ADD_FAILURE();
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failure " + std::to_string(c.calls));
      }
    }
    EXPECT_EQ(calls, c.calls) << c.maxAttempts << " " << c.failures;
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(attempts.back(), std::min(c.calls - 1, c.maxAttempts));
  }
  // A cancelled wait ends the retry with the cancellation.
  int calls = 0;
  EXPECT_THROW(compat::retryOnError(
                   6, 1.0,
                   [&](int, int) -> int {
                     ++calls;
                     throw std::runtime_error("no");
                   },
                   [](double) { throw platform::concurrency::CancellationError(); }),
               platform::concurrency::CancellationError);
  // The single call shows that the cancelled wait came after the first failure and that no further
  // attempt followed it.
  EXPECT_EQ(calls, 1);
  // The operation would succeed at once, so the exception can only come from the negative count.
  EXPECT_THROW(compat::retryOnError(-1, 1.0, [](int, int) { return 0; }), std::invalid_argument);
}

TEST(CompatRingBufferTest, MapKeepsCapacityAndOrder) {
  RingBuffer<int> empty(3);
  // The mapped buffer holds another element type, strings from ints, and must take over the
  // capacity even with no elements to copy.
  auto mappedEmpty = empty.map([](int v) { return std::to_string(v); });
  EXPECT_EQ(mappedEmpty.capacity(), 3);
  EXPECT_EQ(mappedEmpty.count(), 0);
  RingBuffer<int> buffer(3);
  // Four values go into three places, so 1 is dropped and 2, 3, 4 remain. The mapped result 20,
  // 30, 40 shows that map() goes from oldest to newest, also after the buffer has wrapped.
  for (int v : {1, 2, 3, 4}) buffer.append(v);
  auto mapped = buffer.map([](int v) { return v * 10; });
  EXPECT_EQ(mapped.capacity(), 3);
  EXPECT_EQ(mapped.toVector(), (std::vector<int>{20, 30, 40}));
}

}  // namespace
}  // namespace strovel::testing
