// The camera, legacy display and attached-device recorders over injected platform parts: the
// permission refusals, the camera's format choice and codec settings, its configuration lock,
// the display checks and the crop rectangle, the device's availability checks and a failed
// set-up that stops what it started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <platform/capture/RunningProcess.h>
#include <platform/capture/ScriptedCamera.h>
#include <platform/capture/ScriptedCaptureInput.h>
#include <platform/devices/SimulatedDevices.h>
#include <platform/media/WriterOutputSettings.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/ExternalDeviceRecorder.h>
#include <strovel/DeviceRecorders/LegacyDisplayError.h>
#include <strovel/DeviceRecorders/LegacyDisplayRecorder.h>
#include <strovel/DeviceRecorders/WebcamRecorder.h>

#include "SessionTestSupport.h"

// Drives the webcam, legacy display and external device recorders without real hardware: each
// fixture fills a backend struct with lambdas and fakes, hands it to the recorder's make(), and
// the tests then read the fakes, the returned settings and the captured log. Failures that make()
// finds itself, such as a missing permission or an unsuitable format, are tested apart from those
// that first appear in setup(). The backend lambdas point back into the fixture, so a fixture has
// to outlive the recorder made from it. The last test parses simulated device descriptions and
// opens what they declare. The variable below is the environment handed to the helper process that
// holds a camera node open.
extern char** environ;

namespace strovel {
namespace {

namespace capture = platform::capture;
namespace media = platform::media;
using capture::CameraFormat;
using capture::ScriptedCamera;

// One listed device; counts how often it was asked.
class OneDevice : public capture::CaptureDeviceSession {
 public:
  // With `listed` false the session reports no devices and finds none by id, though
  // defaultDeviceID() still names the device. That is how a configured but absent device is
  // played.
  explicit OneDevice(capture::CaptureDevice device, bool listed = true)
      : device_(std::move(device)), listed_(listed) {}
  std::vector<capture::CaptureDevice> devices() override {
    // This is the one place that counts. deviceWithUniqueID() leaves the counter alone, so a count
    // of 0 says that the list was not read, and nothing about lookups by id.
    ++reads;
    if (!listed_.load()) return {};
    return {device_};
  }
  std::optional<std::string> defaultDeviceID() override { return device_.uniqueID; }
  // The callback is dropped and an empty observation returned, so code under test gets no change
  // notice from this fake and has to ask again by itself.
  platform::concurrency::Observation observeChanges(std::function<void()>) override { return {}; }
  // The id is ignored: whichever one is asked for, the single device comes back while it is
  // listed.
  std::optional<capture::CaptureDevice> deviceWithUniqueID(const std::string&) override {
    return listed_.load() ? std::optional(device_) : std::nullopt;
  }
  std::atomic<int> reads = 0;

 private:
  capture::CaptureDevice device_;
  std::atomic<bool> listed_;
};

capture::CaptureDevice cameraDevice() {
  return {"cam-1", "Desk Camera", "Scripted Camera", {capture::CaptureMediaType::video}, false, {}};
}

// 1920x1080, 1280x720 (twice, the second at 60 fps, then at 30 again) and 640x480.
std::vector<CameraFormat> cameraFormats() {
  // Same size and rate as the entry at index 1, differing in pixel format alone, so that the tie
  // between equal formats can be told apart.
  auto second = ScriptedCamera::format(1280, 720, 30);
  second.pixelFormat = "420v";
  // Tests address these by index: 0 is 1920 wide, 1 to 3 are 1280 wide at 30, 60 and 30 fps, 4 is
  // 640 wide at 15 fps. Reordering or inserting an entry changes what they expect.
  return {ScriptedCamera::format(1920, 1080, 30), ScriptedCamera::format(1280, 720, 30),
          ScriptedCamera::format(1280, 720, 60), second, ScriptedCamera::format(640, 480, 15)};
}

// Holds everything a webcam recorder needs. `dir` must stay declared before `node`, whose
// initializer reads it. Don't copy or move a fixture: the camera lambda keeps `this`, and a copy's
// backend would still refer to the first object.
struct CameraFixture {
  testing::TempDir dir;
  std::filesystem::path node = dir.path() / "video0";
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<OneDevice> devices = std::make_shared<OneDevice>(cameraDevice());
  std::shared_ptr<ScriptedCamera> camera;
  CameraCaptureBackend backend;

  CameraFixture() {
    // Creates an empty regular file in place of the device node, so that NodeHolder has something
    // real to open.
    std::ofstream(node) << "";
    camera = std::make_shared<ScriptedCamera>(node, cameraFormats());
    backend.accessGranted = [] { return true; };
    backend.devices = devices;
    // Reads `camera` when called, not when the fixture is built. A test can therefore put another
    // camera into the fixture, as long as it does so before make().
    backend.openCamera = [this](const capture::CaptureDevice&) { return camera; };
  }
  // Takes the configuration by value and overwrites its device id, so callers may pass `{}` and
  // still get the fixture's camera.
  std::shared_ptr<WebcamRecorder> make(configuration::Webcam webcam) {
    webcam.deviceId = "cam-1";
    return WebcamRecorder::make("cam", webcam, dir.path(), testing::makeLogger(sink), backend);
  }
};

// A process that holds `node` open until it is ended.
class NodeHolder {
 public:
  explicit NodeHolder(const std::filesystem::path& node) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the node as the child's descriptor 0. It survives the exec into sleep, so the node
    // counts as held for as long as that process lives, up to 60 seconds.
    posix_spawn_file_actions_addopen(&actions, 0, node.c_str(), O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    if (posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Until its descriptor shows under /proc.
    for (int i = 0; i < 200 && !capture::processHoldingNode(node); ++i) {
      // Up to 200 waits of 10 ms, about two seconds in all. Without the wait a test could go on
      // before the holder can be found and see the node as free. Running out of tries raises no
      // error here.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waiting after the signal matters: once waitpid has reaped the child, its descriptor is closed,
  // so code after the holder's scope can rely on the node being free again.
  ~NodeHolder() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A maximum of 1919 rules out index 0 and leaves the 1280-wide entries as the widest, of which the
// 60 fps one at index 2 wins. A maximum of 1920 lets index 0 back in, as the limit is inclusive.
TEST(WebcamRecorderTest, ChoosesTheWidestFormatWithinTheMaximumWidth) {
  struct Case {
    std::optional<std::int64_t> maximumWidth;
    CameraFormat chosen;
  };
  const auto formats = cameraFormats();
  const std::vector<Case> cases{
      {1280, formats[2]},          // 60 fps beats 30 fps among the 1280-wide ones
      {1919, formats[2]},          // below 1920
      {1920, formats[0]},          // equal to a width qualifies
      {640, formats[4]},           // the narrowest
      {std::nullopt, formats[0]},  // untouched: the active format stays the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximumWidth ? std::to_string(*c.maximumWidth) : "none");
    CameraFixture f;
    configuration::Webcam webcam;
    webcam.maximumWidth = c.maximumWidth;
    auto recorder = f.make(webcam);
    EXPECT_EQ(f.camera->activeFormat(), c.chosen);
    // Choosing a format needs the configuration lock, and make() has to give it back even though
    // setup() has not run yet.
    EXPECT_FALSE(f.camera->isLockedForConfiguration());
    // The message is expected once without a maximum width and not at all with one, which tells
    // "left alone" apart from "chose the format that was active already".
    EXPECT_EQ(f.sink->count("Leaving active format for AVCaptureDevice untouched."),
              c.maximumWidth ? 0u : 1u);
    // The writer must be sized from the chosen format. With a maximum of 1280 that means 1280x720,
    // not the camera's initial 1920x1080.
    const auto settings = recorder->assetWriterSettings().outputSettings;
    EXPECT_EQ(settings.width, c.chosen.width);
    EXPECT_EQ(settings.height, c.chosen.height);
  }
}

TEST(WebcamRecorderTest, TwoEqualFormatsKeepTheDevicesOrder) {
  // 1280x720 at 30 fps is listed as "BGRA" first, then as "420v": the first one wins.
  testing::TempDir dir;
  std::ofstream(dir.path() / "node") << "";
  auto formats = cameraFormats();
  // Removes index 2, the 60 fps entry that would otherwise win. The two 30 fps entries of 1280x720
  // are left to tie.
  formats.erase(formats.begin() + 2);  // no 60 fps one
  CameraFixture f;
  // Replaced before make(), which picks it up through the fixture's openCamera lambda.
  f.camera = std::make_shared<ScriptedCamera>(dir.path() / "node", formats);
  configuration::Webcam webcam;
  webcam.maximumWidth = 1280;
  f.make(webcam);
  EXPECT_EQ(f.camera->activeFormat().pixelFormat, "BGRA");
}

TEST(WebcamRecorderTest, RefusesWhatItCannotRecord) {
  {
    SCOPED_TRACE("no permission, no lookup");
    CameraFixture f;
    f.backend.accessGranted = [] { return false; };
    try {
      f.make({});
      // Reached when nothing was thrown. Without it a recorder that accepts the input would pass
      // unnoticed; an exception of another type leaves the try block and fails the test by itself.
      ADD_FAILURE() << "no refusal";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.type(), StrovelError::ErrorType::missingPermission);
      EXPECT_EQ(e.errorTitle(), "missingPermission: cameraAccess");
      EXPECT_EQ(e.message(), "To record video, camera access is required.");
    }
    // The permission check has to come before the device list is read.
    EXPECT_EQ(f.devices->reads.load(), 0);
  }
  {
    SCOPED_TRACE("narrower than every format");
    CameraFixture f;
    configuration::Webcam webcam;
    // The narrowest format is 640 wide, so none fits.
    webcam.maximumWidth = 320;
    try {
      f.make(webcam);
      ADD_FAILURE() << "no refusal";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
      EXPECT_EQ(e.errorTitle(),
                "invalidConfiguration: No format available for webcam that respects the given "
                "maximum width.");
    }
    // A refused choice must leave the camera as it was, with its first format active.
    EXPECT_EQ(f.camera->activeFormat(), cameraFormats()[0]);
  }
  {
    SCOPED_TRACE("unknown camera");
    CameraFixture f;
    configuration::Webcam webcam;
    // A null camera stands for one that can't be opened; make() must turn it into a DeviceError
    // that carries the configured id.
    f.backend.openCamera = [](const capture::CaptureDevice&) {
      return std::shared_ptr<capture::CameraDevice>();
    };
    try {
      f.make(webcam);
      ADD_FAILURE() << "no refusal";
    } catch (const DeviceError& e) {
      EXPECT_EQ(e.deviceId(), "cam-1");
    }
  }
}

// Covers how the configured codec reaches the writer. With no codec the output is still h264, but
// the log says "nil", as it records the configuration rather than the outcome. The hevc cases also
// expect open GOPs to be switched off explicitly, while for h264 the key must be absent.
TEST(WebcamRecorderTest, CodecSettings) {
  namespace k = media::compression;
  struct Case {
    std::string name;
    std::optional<configuration::VideoCodec> codec;
    std::string expectedCodec;
    std::optional<double> quality;
    std::optional<std::int64_t> bitRate;
    bool closedGOPs;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"hevc quality", configuration::VideoCodec::hevc(configuration::RateControl::quality(0.6)),
       "hevc", 0.6, std::nullopt, true, "hevc(rateControl: quality(0.6))"},
      {"hevc bit rate",
       configuration::VideoCodec::hevc(configuration::RateControl::averageBitRate(8000000)), "hevc",
       std::nullopt, 8000000, true, "hevc(rateControl: averageBitRate(8000000))"},
      {"h264 plain", configuration::VideoCodec::h264(), "h264", std::nullopt, std::nullopt, false,
       "h264(rateControl: nil)"},
      {"none", std::nullopt, "h264", std::nullopt, std::nullopt, false, "nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraFixture f;
    configuration::Webcam webcam;
    webcam.codec = c.codec;
    // The settings are copied out while the temporary recorder is still alive; it may be gone
    // after this statement, so don't turn this into a reference.
    const auto s = f.make(webcam)->assetWriterSettings().outputSettings;
    EXPECT_EQ(s.codec, c.expectedCodec);
    EXPECT_FALSE(s.colorProperties.has_value());
    const auto& p = s.compressionProperties;
    // A missing key becomes nullopt, so the comparison also catches a quality written where only a
    // bit rate was configured. std::get throws if the value is stored as another type than double.
    EXPECT_EQ(
        p.count(k::kQuality) ? std::optional(std::get<double>(p.at(k::kQuality))) : std::nullopt,
        c.quality);
    // The same for the bit rate, which has to be stored as a 64-bit integer: 8000000 held as
    // another type would throw here.
    EXPECT_EQ(p.count(k::kAverageBitRate)
                  ? std::optional(std::get<std::int64_t>(p.at(k::kAverageBitRate)))
                  : std::nullopt,
              c.bitRate);
    // First whether the key is there, then its value. Its mere presence would not show that open
    // GOPs are disallowed.
    EXPECT_EQ(p.count(k::kAllowOpenGOP) == 1, c.closedGOPs);
    if (c.closedGOPs) {
      EXPECT_FALSE(std::get<bool>(p.at(k::kAllowOpenGOP)));
    }
    auto line = f.sink->find("Set compression properties.");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->metadata["codec"], c.logged);
  }
}

// Three ways through setup(): success, a node held by another process, and an engine that gets no
// frames. Each has to end with the configuration lock released, since a lock left behind would
// keep the camera from being configured again.
TEST(WebcamRecorderTest, TheCameraIsUnlockedAfterSetUpAlsoAFailedOne) {
  {
    SCOPED_TRACE("set-up succeeds");
    CameraFixture f;
    auto recorder = f.make({});
    recorder->setup();
    EXPECT_FALSE(f.camera->isLockedForConfiguration());
    recorder->cleanup();
  }
  {
    SCOPED_TRACE("another process holds the camera");
    CameraFixture f;
    auto recorder = f.make({});
    // Started after make(), so that the recorder is built on a free node and the conflict first
    // shows in setup().
    NodeHolder holder(f.node);
    try {
      recorder->setup();
      ADD_FAILURE() << "no failure";
    } catch (const capture::CameraLockError& e) {
      // The error must name the very process that holds the node, not just say that the camera is
      // busy.
      EXPECT_EQ(e.holderPid(), holder.pid());
    }
    EXPECT_FALSE(f.camera->isLockedForConfiguration());
  }
  {
    SCOPED_TRACE("the engine's set-up fails: no frames");
    CameraFixture f;
    // A camera whose input never sends a frame.
    class SilentCamera : public ScriptedCamera {
     public:
      using ScriptedCamera::ScriptedCamera;
      // Replaces the scripted input with one whose single segment stalls for 60 seconds. Formats
      // and locking stay those of ScriptedCamera, so the missing frames are what makes setup()
      // fail.
      std::shared_ptr<capture::CaptureInput> makeInput() override {
        capture::CaptureScript script;
        capture::ScriptedSegment stall;
        stall.stall = true;
        stall.seconds = 60;
        script.segments = {stall};
        return std::make_shared<capture::ScriptedCaptureInput>(script);
      }
    };
    f.camera = std::make_shared<SilentCamera>(f.node, cameraFormats());
    auto recorder = f.make({});
    try {
      recorder->setup();
      ADD_FAILURE() << "no failure";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.userMessage(),
                "Cannot record your camera. If this error persists, try a different camera or "
                "disabling camera recording.");
    }
    EXPECT_FALSE(f.camera->isLockedForConfiguration());
    // For this recorder cleanup() after a failed setup() has to go through without throwing; an
    // exception here would fail the test.
    recorder->cleanup();
  }
}

TEST(WebcamRecorderTest, AFormatChangeNamesTheProcessHoldingTheCamera) {
  CameraFixture f;
  // Not used again by name, but it has to stay alive: the fixture's log sink was handed to this
  // recorder, and the format changes below are expected in that sink.
  auto recorder = f.make({});
  // The test takes the lock itself, because it changes the format directly on the camera instead
  // of through the recorder.
  f.camera->lockForConfiguration();
  {
    // Scoped so that the first change happens while sleep holds the node and the second after the
    // holder has been ended and reaped.
    NodeHolder holder(f.node);
    f.camera->setActiveFormat(cameraFormats()[4]);
  }
  f.camera->setActiveFormat(cameraFormats()[0]);
  f.camera->unlockForConfiguration();
  std::vector<testing::LogRecord> changes;
  // Read straight after the changes with no wait, so the recorder must have logged them by the
  // time the calls on the camera return.
  for (const auto& r : f.sink->snapshot()) {
    if (r.message == "Active format of video device changed") changes.push_back(r);
  }
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].metadata["otherRunningAppName"], "sleep");
  EXPECT_EQ(changes[0].metadata["otherRunningAppBundleIdentifier"], "-");
  // Compares the file name alone, as the directory that sleep is found in differs between systems.
  EXPECT_EQ(std::filesystem::path(changes[0].metadata["otherRunningAppURL"].string()).filename(),
            "sleep");
  EXPECT_EQ(changes[0].metadata["activeFormat"], cameraFormats()[4].description());
  // With nobody holding the node the key is left out altogether, rather than set to an empty value
  // or "-".
  EXPECT_EQ(changes[1].metadata.count("otherRunningAppName"), 0u);
  EXPECT_EQ(changes[1].metadata["deviceId"], "cam-1");
}

// Display 1 (1920x1080 at `rate`) is active; display 3 mirrors it.
class FakeDisplays : public capture::DisplaySource {
 public:
  explicit FakeDisplays(double rate) : rate_(rate) {}
  std::vector<capture::DisplayInfo> activeDisplays() override {
    ++reads;
    capture::DisplayInfo d;
    d.displayId = 1;
    d.bounds = {0, 0, 1920, 1080};
    d.mode = capture::DisplayMode{1920, 1080, 1920, 1080, rate_};
    return {d};
  }
  std::optional<std::uint32_t> mirrorOf(std::uint32_t id) override {
    return id == 3 ? std::optional<std::uint32_t>(1) : std::nullopt;
  }
  std::atomic<int> reads = 0;

 private:
  double rate_;
};

DisplayCaptureBackend displayBackend(const std::shared_ptr<FakeDisplays>& displays,
                                     bool granted = true) {
  DisplayCaptureBackend b;
  b.accessGranted = [granted] { return granted; };
  b.displays = displays;
  // The display tests stop at make(). Throwing here makes a stream opened that early show up as a
  // failure.
  b.makeStream = [](capture::StreamConfiguration,
                    std::shared_ptr<platform::concurrency::SerialQueue>)
      -> std::unique_ptr<capture::CaptureStream> { throw std::logic_error("not started here"); };
  return b;
}

// The expected reads fix the order of the checks: without permission the displays are not listed
// at all, otherwise they are listed exactly once before the refusal.
TEST(LegacyDisplayRecorderTest, ChecksAccessAndTheDisplay) {
  struct Case {
    std::string name;
    bool granted;
    std::uint32_t displayId;
    std::string error;
    int displayReads;
  };
  const std::vector<Case> cases{
      {"no permission", false, 1, "missingPermission: screenRecordingAccess", 0},
      {"unplugged", true, 7, "LegacyDisplayError.notActiveDisplay(7)", 1},
      {"mirror", true, 3, "LegacyDisplayError.notActiveIsMirrorOf(1)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto sink = std::make_shared<testing::LogSink>();
    auto displays = std::make_shared<FakeDisplays>(60);
    configuration::LegacyDisplay options;
    options.displayId = c.displayId;
    try {
      LegacyDisplayRecorder::make("screen", options, dir.path(), testing::makeLogger(sink),
                                  displayBackend(displays, c.granted));
      ADD_FAILURE() << "no refusal";
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.errorTitle(), c.error);
    } catch (const LegacyDisplayError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(displays->reads.load(), c.displayReads);
  }
}

// Flipping between the two y directions is 1080 - y - height: 50 from the top with height 360
// becomes 1080 - 50 - 360 = 670 from the bottom. The clipped case keeps 1920 - 1800 = 120 of its
// 400 columns, and its y becomes 1080 - 0 - 200 = 880. The input gets the bottom-based rectangle,
// the recorded bounds the top-based one.
TEST(LegacyDisplayRecorderTest, CropRectangleAndFrameDuration) {
  using YAxis = configuration::YAxis;
  struct Case {
    std::string name;
    double rate;
    std::optional<configuration::CropRect> crop;
    capture::ScreenRect input;   // bottom-based, as the screen input takes it
    capture::ScreenRect bounds;  // the session's "bounds"
    std::int32_t timescale;
  };
  const std::vector<Case> cases{
      {"top-based",
       59.94,
       configuration::CropRect{YAxis::topBasedIncreasingDownwards, 100, 50, 640, 360},
       {100, 670, 640, 360},
       {100, 50, 640, 360},
       59},
      {"bottom-based",
       60,
       configuration::CropRect{YAxis::bottomBasedIncreasingUpwards, 100, 50, 640, 360},
       {100, 50, 640, 360},
       {100, 670, 640, 360},
       60},
      // Half off the right edge: the input records the part on the display, as "bounds" says.
      {"clipped",
       120,
       configuration::CropRect{YAxis::topBasedIncreasingDownwards, 1800, 0, 400, 200},
       {1800, 880, 120, 200},
       {1800, 0, 120, 200},
       120},
      {"whole display", 0, std::nullopt, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto sink = std::make_shared<testing::LogSink>();
    configuration::LegacyDisplay options;
    options.displayId = 1;
    options.cropRect = c.crop;
    auto recorder =
        LegacyDisplayRecorder::make("screen", options, dir.path(), testing::makeLogger(sink),
                                    displayBackend(std::make_shared<FakeDisplays>(c.rate)));
    EXPECT_EQ(recorder->screenInput()->cropRect(), c.input);
    EXPECT_FALSE(recorder->screenInput()->capturesCursor());
    // The display's rate is cut to a whole number, so 59.94 gives 1/59 and not 1/60. A rate of 0
    // falls back to 1/30.
    EXPECT_EQ(recorder->screenInput()->minFrameDuration(), media::MediaTime(1, c.timescale));
    const auto& b = recorder->output().recordBounds;
    // Rebuilt field by field to compare it with the case's rectangle. The outer parentheses are
    // needed because the preprocessor would split the macro's arguments at the commas inside the
    // braces.
    EXPECT_EQ((capture::ScreenRect{b.x, b.y, b.width, b.height}), c.bounds);
    auto line = sink->find("Created AVCaptureScreenInput for display.");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->metadata["capturesCursor"], "false");
    // The log keeps the rectangle as configured, before flipping and clipping.
    EXPECT_EQ(line->metadata["givenCropRect"], c.crop ? c.crop->debugDescription() : "none");
  }
}

// A renderer that counts what it is given.
class CountingRenderer : public AudioRenderer {
 public:
  void enqueue(const media::SampleBuffer&) override { ++buffers; }
  void stop() override { ++stops; }
  std::atomic<int> buffers = 0;
  std::atomic<int> stops = 0;
};

// One segment of 360x640, taller than wide, which is why the session test expects a portrait
// orientation.
capture::CaptureScript videoScript(double seconds) {
  capture::CaptureScript script;
  capture::ScriptedSegment segment;
  segment.seconds = seconds;
  segment.width = 360;
  segment.height = 640;
  script.segments = {segment};
  return script;
}

struct DeviceFixture {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<OneDevice> devices;
  std::shared_ptr<capture::ScriptedCaptureInput> video;
  std::shared_ptr<capture::ScriptedCaptureInput> audio;
  std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
  ExternalDeviceCaptureBackend backend;

  explicit DeviceFixture(bool listed, capture::CaptureScript audioScript = {}) {
    devices = std::make_shared<OneDevice>(
        capture::CaptureDevice{
            "phone-1", "Phone", "Simulated Device", {capture::CaptureMediaType::muxed}, false, {}},
        listed);
    video = std::make_shared<capture::ScriptedCaptureInput>(videoScript(60));
    // Set here for whatever script was passed, so callers describe the sound's segments and can
    // leave the media type out.
    audioScript.mediaType = media::MediaType::audio;
    audio = std::make_shared<capture::ScriptedCaptureInput>(audioScript);
    backend.accessGranted = [] { return true; };
    backend.enableDAL = [] {};
    backend.devices = devices;
    // Hands out the fixture's own two inputs, which lets a test ask afterwards whether they are
    // still running.
    backend.openInputs = [this](const capture::CaptureDevice&) {
      return std::optional(ExternalDeviceInputs{video, audio});
    };
    // Returns the same renderer on each call, so its counts cover everything the recorder did with
    // sound.
    backend.makeRenderer = [this](std::string, platform::log::Logger) { return renderer; };
  }
  std::shared_ptr<ExternalDeviceRecorder> make() {
    configuration::ExternalDevice options;
    options.deviceId = "phone-1";
    return ExternalDeviceRecorder::make("phone", options, dir.path(), testing::makeLogger(sink),
                                        backend, 0.01);
  }
};

TEST(ExternalDeviceRecorderTest, ADeviceThatNeverShowsUpIsCheckedSevenTimes) {
  DeviceFixture f(false);
  // make() succeeds although the device is not listed: availability is checked in setup().
  auto recorder = f.make();
  try {
    recorder->setup();
    ADD_FAILURE() << "no failure";
  } catch (const StrovelError& e) {
    // The device error, as the recorder's own record.
    EXPECT_EQ(e.type(), StrovelError::ErrorType::internalError);
    EXPECT_EQ(e.message(), DeviceError::cantFindDevice("phone-1").localizedDescription());
  }
  std::vector<std::string> attempts;
  for (const auto& r : f.sink->snapshot()) {
    if (r.message != "External device unavailable.") continue;
    attempts.push_back(r.metadata.at("attempt").string());
    EXPECT_EQ(r.metadata.at("maxAttempts"), "6");
  }
  // Attempt 0 is the first check and 1 to 6 are the retries, so a maximum of 6 gives seven
  // records.
  EXPECT_EQ(attempts, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
  // Nothing set up: the later steps refuse.
  try {
    // Unlike the webcam recorder above, this one throws when cleaned up without a completed
    // set-up.
    recorder->cleanup();
    ADD_FAILURE() << "cleanup without set-up";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Lost reference to helpers.");
  }
}

TEST(ExternalDeviceRecorderTest, AFailedSetUpStopsWhatItStarted) {
  // The sound never comes: the audio engine's set-up fails after the video engine and the
  // renderer were started.
  capture::CaptureScript silent;
  capture::ScriptedSegment stall;
  stall.stall = true;
  stall.seconds = 60;
  silent.segments = {stall};
  // The device is listed, so the availability check passes and the failure comes later, from the
  // stalled sound.
  DeviceFixture f(true, silent);
  auto recorder = f.make();
  try {
    recorder->setup();
    ADD_FAILURE() << "no failure";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.userMessage(),
              "Cannot record your device. Make sure to unlock your device, and try again.");
  }
  EXPECT_FALSE(f.video->isRunning());
  EXPECT_FALSE(f.audio->isRunning());
  // More than one stop is accepted on the failure path; the successful run below expects exactly
  // one.
  EXPECT_GE(f.renderer->stops.load(), 1);
  EXPECT_EQ(f.sink->count("External device is available."), 1u);
  EXPECT_EQ(f.sink->count("Setup complete"), 0u);
}

// Seconds on the monotonic clock, unaffected by changes to the wall clock: 12 s and 500000000 ns
// give 12.5. A session's start and stop must both be read from it to be comparable.
double uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TEST(ExternalDeviceRecorderTest, ReportsBothListsOnceEachHasASession) {
  capture::CaptureScript tone;
  capture::ScriptedSegment segment;
  segment.seconds = 60;
  segment.rate = 48000;
  segment.channels = 2;
  segment.buffer = 0.02;
  tone.segments = {segment};
  DeviceFixture f(true, tone);
  auto recorder = f.make();
  recorder->setup();
  std::mutex mutex;
  std::vector<metadata::ExternalDevice> reports;
  // The callback may run on another thread, so `reports` is guarded by the mutex. A failed ASSERT
  // in here leaves just the lambda, not the test.
  auto update = [&](const Metadata::RecorderOutput& output) {
    const auto* device = std::get_if<metadata::ExternalDevice>(&output.payload());
    ASSERT_TRUE(device);
    std::lock_guard lock(mutex);
    reports.push_back(*device);
  };
  // Two sessions on one set-up recorder. Each must be stopped before the metadata update is
  // requested, and the half second between is real time in which both inputs deliver media.
  for (int k = 0; k < 2; ++k) {
    auto session = std::make_shared<Session>(uptimeNow(), Session::distantFuture());
    recorder->prepare(session, update);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session->stop(uptimeNow());
    recorder->sessionEndedInvokeMetadataUpdate();
  }
  // Called before the mutex is taken: an update sent during cleanup would lock the same mutex and
  // could otherwise block for good.
  const auto output = recorder->cleanup();
  std::lock_guard lock(mutex);
  // The first video session alone reports nothing; every later record reports both lists.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().sessions.size(), 1u);
  EXPECT_EQ(reports.front().audioSessions.size(), 1u);
  EXPECT_EQ(reports.back().sessions.size(), 2u);
  EXPECT_EQ(reports.back().audioSessions.size(), 2u);
  const auto* last = std::get_if<metadata::ExternalDevice>(&output.payload());
  ASSERT_TRUE(last);
  ASSERT_EQ(last->sessions.size(), 2u);
  // File numbers start at 0, so the second session carries 1 in both the video and the audio list.
  EXPECT_EQ(last->sessions[1].outputFilename, "phone-video-1.m3u8");
  EXPECT_EQ(last->audioSessions[1].outputFilename, "phone-audio-1.m3u8");
  EXPECT_EQ(last->sessions[0].videoSize, (Size{360, 640}));
  EXPECT_EQ(last->sessions[0].videoOrientation,
            metadata::ExternalDeviceVideoSession::Orientation::portrait);
  EXPECT_GT(f.renderer->buffers.load(), 0);
  // One stop after two sessions: the renderer runs on between them and must not be stopped when a
  // session ends.
  EXPECT_EQ(f.renderer->stops.load(), 1);
}

TEST(SimulatedDevicesTest, CamerasAndPhonesAreCheckedAndOpened) {
  using platform::devices::SimulatedDevices;
  using platform::devices::SimulationFileError;
  struct Case {
    std::string file;
    std::string refusal;  // empty: accepted
  };
  // Both fragments lack their closing brace, so that each case can append further keys before
  // closing the object.
  const std::string camera = R"({"uniqueID": "c", "name": "C", "node": "/dev/null")";
  const std::string phone = R"({"uniqueID": "p", "name": "P", "timeline": [])";
  const std::vector<Case> cases{
      {R"({"cameras": [)" + camera +
           R"(, "formats": [{"width": 641, "height": 480, "fps": 30}]}]})",
       "\"width\" is not an even number"},
      {R"({"cameras": [)" + camera + R"(, "formats": [{"width": 640, "height": 480, "fps": 0}]}]})",
       "\"fps\" is outside 1 to 240"},
      {R"({"cameras": [)" + camera + R"(, "formats": []}]})", "\"formats\" is empty"},
      {R"({"externalDevices": [)" + phone +
           R"(, "video": {"width": 360, "height": 640, "fps": 30, "turns": [{"at": 1, "direction": "left"}]}}]})",
       "\"direction\" is neither"},
      {R"({"externalDevices": [)" + phone +
           R"(, "video": {"width": 360, "height": 640, "fps": 30, "turns": [{"at": 1, "direction": "clockwise"}, {"at": 2, "direction": "clockwise"}]}}]})",
       "further than a quarter turn"},
      {R"({"externalDevices": [)" + phone + R"(, "audio": {"frequency": 5}}]})",
       "\"frequency\" is outside"},
      {R"({"cameras": [)" + camera + R"(}], "externalDevices": [)" + phone +
           R"(, "video": {"width": 360, "height": 640, "fps": 30, "turns": [{"at": 0, "direction": "clockwise"}]}}]})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      // Despite its name, `c.file` holds the JSON text itself; "sim.json" is passed along as a
      // name.
      auto devices = SimulatedDevices::parse(c.file, "sim.json");
      // Fails when a text that should have been refused is accepted. In the catch block an
      // unexpected refusal fails in turn, and an expected one must contain the given words.
      EXPECT_EQ(c.refusal, "") << "accepted";
      // A camera without formats has 1280x720 at 30 fps; a phone turned at 0 s starts turned.
      auto cam = devices->openCamera("c");
      ASSERT_TRUE(cam);
      EXPECT_EQ(cam->formats(), std::vector<CameraFormat>{ScriptedCamera::format(1280, 720, 30)});
      // An id that the text doesn't declare yields an empty result instead of an exception.
      EXPECT_FALSE(devices->openCamera("other"));
      auto inputs = devices->openExternalDevice("p");
      ASSERT_TRUE(inputs);
      EXPECT_EQ(inputs->video->mediaType(), media::MediaType::video);
      EXPECT_EQ(inputs->audio->mediaType(), media::MediaType::audio);
      EXPECT_FALSE(devices->openExternalDevice("other"));
    } catch (const SimulationFileError& e) {
      EXPECT_NE(c.refusal, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
  // A node that is no camera.
  EXPECT_THROW(capture::openV4L2Camera("/dev/null"), std::runtime_error);
}

}  // namespace
}  // namespace strovel
