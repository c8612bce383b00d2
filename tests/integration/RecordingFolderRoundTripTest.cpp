// A recording folder written with the recorder's own records ("metadata.json" from Metadata,
// mouse files in the input recorder's form) and read back by halvard's Recording.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <halvard/recordings/Recording.h>
#include <halvard/recordings/RecordingError.h>
#include <platform/json/Writer.h>
#include <strovel/Output/Metadata.h>

namespace {

namespace json = platform::json;
namespace recordings = halvard::recordings;
using halvard::geometry::Point;
using halvard::geometry::Rectangle;
using recordings::MouseEvent;
using strovel::Bounds;
using strovel::ClockBases;
using strovel::Metadata;

// The recorder's clock bases: the process started 5000.125 s after boot.
const ClockBases kClocks{5000.125, 1'700'000'000.0625};

// A fresh folder made with mkdtemp, removed with its contents.
class RecordingFolder {
 public:
  RecordingFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "recording-round-trip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  RecordingFolder(const RecordingFolder&) = delete;
  RecordingFolder& operator=(const RecordingFolder&) = delete;
  ~RecordingFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& contents) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << contents;
    ASSERT_TRUE(out.good()) << name;
  }

 private:
  std::filesystem::path path_;
};

// One event as the input recorder writes it into a mouse file, at uptime `at`.
struct RecordedEvent {
  std::string type;
  double at;
  double x;
  double y;
  std::optional<std::string> cursorId;
};

// The file as the input recorder leaves it: one JSON array, with the keys halvard skips too.
std::string mouseFile(const std::vector<RecordedEvent>& events) {
  json::Array array;
  for (const RecordedEvent& e : events) {
    json::Object object{{"type", e.type},
                        {"processTimeMs", kClocks.processTimeMs(e.at)},
                        {"unixTimeMs", kClocks.unixMs(e.at)},
                        {"x", e.x},
                        {"y", e.y},
                        {"activeModifiers", json::Array{}}};
    if (e.type == "mouseDown" || e.type == "mouseUp") object.set("button", 0);
    if (e.cursorId) object.set("cursorId", *e.cursorId);
    array.push_back(std::move(object));
  }
  return json::write(json::Value(std::move(array)), {.prettyPrinted = true});
}

// The events halvard should give for `events` of a session that started at uptime `start`.
std::vector<MouseEvent> relativeTo(double start, const std::vector<RecordedEvent>& events) {
  std::vector<MouseEvent> out;
  for (const RecordedEvent& e : events) {
    out.emplace_back(MouseEvent::Kind::fromType(e.type),
                     kClocks.processTimeMs(e.at) - kClocks.processTimeMs(start), Point{e.x, e.y},
                     e.cursorId);
  }
  return out;
}

Metadata::DisplaySession displaySession(std::string file, Bounds bounds, double scale, double start,
                                        std::optional<double> length) {
  Metadata::DisplaySession session;
  session.outputFilename = std::move(file);
  session.displayRefreshRate = 60;
  session.bounds = bounds;
  session.recordingScale = scale;
  session.timing = Metadata::SessionTiming::make(start, length, kClocks);
  return session;
}

Metadata::Display displayRecorder(std::string id, std::uint32_t displayId) {
  Metadata::Display display;
  display.id = id;
  display.configuration.id = std::move(id);
  display.configuration.displayId = displayId;
  return display;
}

Metadata::Input inputRecorder(std::string id) {
  Metadata::Input input;
  input.id = id;
  input.configuration.id = std::move(id);
  return input;
}

Metadata metadataFile(Metadata::State state, std::vector<Metadata::RecordingSession> sessions,
                      std::vector<Metadata::RecorderOutput> recorders) {
  Metadata metadata;
  metadata.logFilename = "strovel.log";
  metadata.state = state;
  metadata.sessions = std::move(sessions);
  metadata.recorders = std::move(recorders);
  return metadata;
}

void expectRegion(const recordings::RecordingSession& session, const std::filesystem::path& url,
                  const Bounds& bounds, double scale) {
  ASSERT_TRUE(session.screen().has_value()) << "session " << session.index();
  EXPECT_EQ(session.screen()->url(), url);
  const auto* region = session.screen()->geometry().asRegion();
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->boundsPt, Rectangle(bounds.x, bounds.y, bounds.width, bounds.height));
  EXPECT_EQ(region->pointsPerPixel, scale);
}

// A finished recording of two sessions, with the recorders in the order the recorder program
// creates them; the second session was recorded after the display's resolution changed.
TEST(RecordingFolderRoundTrip, CompleteRecordingReadsBackSessionForSession) {
  RecordingFolder folder;
  // Uptimes with binary fractions that do not end, so that any rounding of the times shows.
  const double starts[] = {5001.4371, 5010.3009};
  const double lengths[] = {2.7519, 4.2};
  const double displayLead = 0.0173;  // the display session starts a little before the input
  const Bounds bounds[] = {{100, 50, 1440, 900}, {-1920, 0, 1920, 1080}};
  const double scales[] = {0.5, 1};

  Metadata::Display display = displayRecorder("display", 1);
  Metadata::Input input = inputRecorder("input");
  Metadata::Microphone microphone;
  microphone.id = "microphone";
  microphone.configuration.deviceId = "mic";
  std::vector<Metadata::RecordingSession> recordingSessions;
  for (std::size_t n = 0; n < 2; ++n) {
    recordingSessions.push_back(
        Metadata::SessionTiming::make(starts[n] - displayLead, lengths[n] + displayLead, kClocks));
    display.sessions.push_back(displaySession("display-" + std::to_string(n) + ".mp4", bounds[n],
                                              scales[n], starts[n] - displayLead,
                                              lengths[n] + displayLead));
    input.sessions.push_back(Metadata::InputSession::numbered(
        n, Metadata::SessionTiming::make(starts[n], lengths[n], kClocks)));
    Metadata::MicrophoneSession audio;
    audio.outputFilename = "microphone-" + std::to_string(n) + ".m4a";
    audio.timing = Metadata::SessionTiming::make(starts[n], lengths[n], kClocks);
    microphone.sessions.push_back(audio);
  }
  const Metadata metadata =
      metadataFile(Metadata::State::complete, recordingSessions,
                   {Metadata::Cursor::make("cursor", {}), display, input, microphone});
  folder.write("metadata.json", metadata.fileContents());

  const std::vector<RecordedEvent> moves0 = {
      {"mouseMoved", starts[0] + 0.0161, 820.25, 500.5, "arrow"},
      {"mouseMoved", starts[0] + 0.5, -1, 949.75, std::nullopt},
      {"mouseDragged", starts[0] + 1.0093, 1539, 50, "closedHand"}};
  const std::vector<RecordedEvent> clicks0 = {
      {"mouseDown", starts[0] + 0.75, 10, 20, "pointingHand"},
      {"mouseUp", starts[0] + 0.8333, 10, 20, "pointingHand"}};
  const std::vector<RecordedEvent> moves1 = {{"mouseMoved", starts[1] + 3.9, -960, 540, "arrow"}};
  folder.write(input.sessions[0].mouseMovesFilename, mouseFile(moves0));
  folder.write(input.sessions[0].mouseClicksFilename, mouseFile(clicks0));
  folder.write(input.sessions[1].mouseMovesFilename, mouseFile(moves1));
  folder.write(input.sessions[1].mouseClicksFilename, mouseFile({}));

  const recordings::Recording recording = recordings::Recording::fromFolder(folder.path());
  const auto& sessions = recording.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE("session " + std::to_string(n));
    EXPECT_EQ(sessions[n].index(), n);
    // Exactly the recorder's numbers: no digits lost on the way through the file.
    EXPECT_EQ(sessions[n].processTimeStartMs(), input.sessions[n].timing.processTimeStartMs);
    EXPECT_EQ(sessions[n].durationMs(), *input.sessions[n].timing.durationMs);
    EXPECT_NEAR(sessions[n].processTimeStartMs(), (starts[n] - kClocks.processStart) * 1000, 1e-6);
    EXPECT_NEAR(sessions[n].durationMs(), lengths[n] * 1000, 1e-9);
    expectRegion(sessions[n], folder.path() / ("display-" + std::to_string(n) + ".mp4"), bounds[n],
                 scales[n]);
  }
  EXPECT_EQ(sessions[0].mouseMoves(), relativeTo(starts[0], moves0));
  EXPECT_EQ(sessions[0].mouseClicks(), relativeTo(starts[0], clicks0));
  EXPECT_EQ(sessions[1].mouseMoves(), relativeTo(starts[1], moves1));
  EXPECT_TRUE(sessions[1].mouseClicks().empty());
  // Times are from the input session's start, not the display's nor the wall clock.
  EXPECT_NEAR(sessions[1].mouseMoves().at(0).timeMs, 3900, 1e-6);
}

// A write made while the second session is still running: the recorders sorted by id, the
// display recorder not yet reporting its second session, the input session without an end.
TEST(RecordingFolderRoundTrip, PartialWriteDuringASessionReadsTheRunningSession) {
  RecordingFolder folder;
  const double starts[] = {5000.5, 5007.0625};
  const Bounds bounds{0, 0, 2560, 1440};

  Metadata::Display display = displayRecorder("b-display", 2);
  display.sessions.push_back(
      displaySession("b-display-0.m3u8", bounds, 1.3333333333333333, starts[0], 3.125));
  Metadata::Input input = inputRecorder("a-input");
  input.sessions.push_back(Metadata::InputSession::numbered(
      0, Metadata::SessionTiming::make(starts[0], 3.125, kClocks)));
  input.sessions.push_back(Metadata::InputSession::numbered(
      1, Metadata::SessionTiming::make(starts[1], std::nullopt, kClocks)));
  const Metadata metadata =
      metadataFile(Metadata::State::partial,
                   {Metadata::SessionTiming::make(starts[0], 3.125, kClocks),
                    Metadata::SessionTiming::make(starts[1], std::nullopt, kClocks)},
                   {input, display});
  folder.write("metadata.json", metadata.fileContents());
  // Events may land before the session's own start stamp; they stay, with a negative time.
  const std::vector<RecordedEvent> moves1 = {{"mouseMoved", starts[1] - 0.004, 5, 6, "arrow"},
                                             {"mouseMoved", starts[1] + 0.25, 7, 8, "arrow"}};
  folder.write(input.sessions[1].mouseMovesFilename, mouseFile(moves1));

  const recordings::Recording recording = recordings::Recording::fromFolder(folder.path());
  const auto& sessions = recording.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  expectRegion(sessions[0], folder.path() / "b-display-0.m3u8", bounds, 1.3333333333333333);
  EXPECT_EQ(sessions[0].durationMs(), 3125);
  EXPECT_FALSE(sessions[1].screen().has_value());
  EXPECT_EQ(sessions[1].processTimeStartMs(), input.sessions[1].timing.processTimeStartMs);
  EXPECT_EQ(sessions[1].durationMs(), 0);
  EXPECT_EQ(sessions[1].mouseMoves(), relativeTo(starts[1], moves1));
  EXPECT_LT(sessions[1].mouseMoves().at(0).timeMs, 0);
}

// A session whose start was never set is written with "NaN"; halvard refuses the whole file
// with its own error rather than reading a made-up time.
TEST(RecordingFolderRoundTrip, UnsetSessionStartFailsTheReadAsUnreadableMetadata) {
  RecordingFolder folder;
  Metadata::Input input = inputRecorder("input");
  input.sessions.push_back(Metadata::InputSession::numbered(
      0, Metadata::SessionTiming::make(std::nan(""), std::nullopt, kClocks)));
  const Metadata metadata = metadataFile(Metadata::State::complete, {}, {input});
  const std::string contents = metadata.fileContents();
  ASSERT_NE(contents.find("\"NaN\""), std::string::npos) << contents;
  folder.write("metadata.json", contents);

  try {
    recordings::Recording::fromFolder(folder.path());
    ADD_FAILURE() << "the folder was read";
  } catch (const recordings::RecordingError& e) {
    EXPECT_EQ(e.kind(), recordings::RecordingError::Kind::kUnreadableMetadata);
    EXPECT_EQ(e.path(), (folder.path() / "metadata.json").string());
  }
}

}  // namespace
