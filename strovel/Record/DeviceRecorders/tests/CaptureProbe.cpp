// capture-probe <folder>: runs one capture engine over a scripted input read as JSON from
// standard input, writing its sessions and "strovel.log" (debug) into the folder. Prints each
// silence event as it comes and, after clean-up, one line per session output; a failed set-up
// prints the error record on standard error and exits 1.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <platform/capture/ScriptedCaptureInput.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/json/Parser.h>
#include <platform/json/Value.h>
#include <platform/json/Writer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/AudioSilenceDetector.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Globals.h>

namespace {

namespace json = platform::json;
namespace media = platform::media;
namespace capture = platform::capture;
using strovel::StrovelError;

// Lines come from the silence and abort callbacks, the completion threads and run() itself; the
// lock keeps them from mixing.
std::mutex printMutex;

// The line and its newline go out in one write and are flushed at once, since standard output to a
// pipe is otherwise held back until a buffer fills.
void printLine(const json::Value& value) {
  std::lock_guard lock(printMutex);
  std::string line = json::write(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

double uptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The target is a point on the uptime() clock, not a length, so time spent between two waits does
// not add up over a script. A point already past returns at once.
void sleepUntil(double t) {
  const double left = t - uptime();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Every fault in the script takes this one error type, which main() prints as a JSON record.
StrovelError badScript(const std::string& what) {
  return StrovelError(StrovelError::ErrorType::invalidConfiguration, "Bad probe script: " + what);
}

// An absent key gives the fallback, but a key with a value of another type is an error. A JSON
// null counts as present and is refused; flag() and text() follow the same rule.
double number(const json::Object& o, const char* key, double fallback) {
  const json::Value* v = o.find(key);
  if (!v) return fallback;
  if (!v->isNumber()) throw badScript(std::string(key) + " is not a number");
  return v->asDouble();
}

bool flag(const json::Object& o, const char* key) {
  const json::Value* v = o.find(key);
  if (!v) return false;
  if (!v->isBool()) throw badScript(std::string(key) + " is not true or false");
  return v->asBool();
}

std::string text(const json::Object& o, const char* key, const std::string& fallback) {
  const json::Value* v = o.find(key);
  if (!v) return fallback;
  if (!v->isString()) throw badScript(std::string(key) + " is not a text");
  return v->asString();
}

// The range is tested before the cast, because converting a double that does not fit an int is
// undefined. The negated test also refuses NaN. So 1280.0 gives 1280, while 1280.5 differs from
// its cast 1280 and throws.
int whole(double value, const char* key) {
  if (!(value >= -1e6 && value <= 1e6) || value != static_cast<int>(value)) {
    throw badScript(std::string(key) + " is not a whole number");
  }
  return static_cast<int>(value);
}

// The names are matched exactly, and one outside the table is an error rather than a fall back to
// the default message.
strovel::UserMessage userMessage(const std::string& name) {
  static const std::map<std::string, strovel::UserMessage> kCases{
      {"noFramesLegacyDisplayTryReboot", strovel::UserMessage::noFramesLegacyDisplayTryReboot},
      {"noFramesContinuityCameraTryDifferentCamera",
       strovel::UserMessage::noFramesContinuityCameraTryDifferentCamera},
      {"noFramesWebcamTryDifferentCamera", strovel::UserMessage::noFramesWebcamTryDifferentCamera},
      {"noFramesMicrophoneTryDifferentMicrophone",
       strovel::UserMessage::noFramesMicrophoneTryDifferentMicrophone},
      {"noFramesExternalDeviceTryUnlock", strovel::UserMessage::noFramesExternalDeviceTryUnlock},
  };
  auto found = kCases.find(name);
  if (found == kCases.end()) throw badScript("unknown user message " + name);
  return found->second;
}

// Each session is a pair of seconds counted from the end of the engine's set-up, which run() turns
// into clock times.
struct Probe {
  std::string id;
  capture::CaptureScript script;
  bool dynamicVideoSize = false;
  bool isContinuityCamera = false;
  bool isElgatoCamLink4K = false;
  bool silenceDetector = false;
  strovel::UserMessage message = strovel::UserMessage::noFramesWebcamTryDifferentCamera;
  std::vector<std::pair<double, double>> sessions;
};

// The whole script is checked here before run() creates the folder or the log, so a bad one leaves
// nothing behind on disk.
Probe readProbe(const std::string& input) {
  const json::Value doc = json::parse(input);
  if (!doc.isObject()) throw badScript("not an object");
  const json::Object& o = doc.asObject();
  Probe p;
  p.id = text(o, "id", "probe");
  const std::string type = text(o, "mediaType", "video");
  if (type != "video" && type != "audio") throw badScript("mediaType " + type);
  p.script.mediaType = type == "video" ? media::MediaType::video : media::MediaType::audio;
  p.dynamicVideoSize = flag(o, "dynamicVideoSize");
  p.isContinuityCamera = flag(o, "isContinuityCamera");
  p.isElgatoCamLink4K = flag(o, "isElgatoCamLink4K");
  p.silenceDetector = flag(o, "silenceDetector");
  // A message named in the script wins; without one, audio takes the microphone message and video
  // keeps the webcam default of Probe.
  if (o.contains("firstFrameTimeoutUserMessage")) {
    p.message = userMessage(text(o, "firstFrameTimeoutUserMessage", ""));
  } else if (p.script.mediaType == media::MediaType::audio) {
    p.message = strovel::UserMessage::noFramesMicrophoneTryDifferentMicrophone;
  }
  const std::string clock = text(o, "clock", "trusted");
  if (clock == "trusted") {
    p.script.clock = capture::ScriptedClock::trusted;
  } else if (clock == "none") {
    p.script.clock = capture::ScriptedClock::none;
  } else if (clock == "frozen") {
    p.script.clock = capture::ScriptedClock::frozen;
  } else {
    throw badScript("clock " + clock);
  }
  p.script.startDelay = number(o, "startDelay", 0);
  if (const json::Value* segments = o.find("segments")) {
    if (!segments->isArray()) throw badScript("segments is not a list");
    for (const json::Value& item : segments->asArray()) {
      if (!item.isObject()) throw badScript("a segment is not an object");
      const json::Object& s = item.asObject();
      capture::ScriptedSegment segment;
      segment.seconds = number(s, "seconds", 0);
      segment.stall = flag(s, "stall");
      // The fallbacks here and below are the segment's own defaults, so a missing key leaves the
      // field as it was.
      segment.width = whole(number(s, "width", segment.width), "width");
      segment.height = whole(number(s, "height", segment.height), "height");
      segment.fps = number(s, "fps", segment.fps);
      // The field is assigned only when the key is there, so a script without it keeps the default
      // of ScriptedSegment; the fallback 0 is never used.
      if (s.contains("interval")) segment.interval = number(s, "interval", 0);
      if (s.contains("turn")) {
        const std::string turn = text(s, "turn", "");
        if (turn == "clockwise") {
          segment.turn = media::QuarterTurn::clockwise;
        } else if (turn == "counterClockwise") {
          segment.turn = media::QuarterTurn::counterClockwise;
        } else {
          throw badScript("turn " + turn);
        }
      }
      segment.frequency = number(s, "frequency", segment.frequency);
      segment.zero = flag(s, "zero");
      segment.dropped = flag(s, "dropped");
      segment.rate = whole(number(s, "rate", segment.rate), "rate");
      segment.channels = whole(number(s, "channels", segment.channels), "channels");
      segment.buffer = number(s, "buffer", segment.buffer);
      p.script.segments.push_back(segment);
    }
  }
  if (const json::Value* sessions = o.find("sessions")) {
    if (!sessions->isArray()) throw badScript("sessions is not a list");
    // Starting from 0 also refuses a session that would begin before the set-up has ended.
    double previousEnd = 0;
    for (const json::Value& item : sessions->asArray()) {
      if (!item.isArray() || item.asArray().size() != 2 || !item.asArray()[0].isNumber() ||
          !item.asArray()[1].isNumber()) {
        throw badScript("a session is not [from, until]");
      }
      const double from = item.asArray()[0].asDouble(), until = item.asArray()[1].asDouble();
      // Sessions may touch but not overlap: [0, 2] then [2, 5] passes, while [0, 2] then [1.5, 3]
      // throws because 1.5 is less than 2. Each must have a length above zero and end before 3600.
      if (!(from >= previousEnd && until > from && until < 3600)) {
        throw badScript("sessions must follow one another");
      }
      p.sessions.emplace_back(from, until);
      previousEnd = until;
    }
  }
  return p;
}

// The writer is set up for the first segment that is not a stall: a stall followed by 1280 by 720
// gives 1280 by 720. With stalls only, or no segments, the defaults of ScriptedSegment are used.
strovel::AssetWriterSettings settingsFor(const Probe& p) {
  capture::ScriptedSegment first;
  for (const auto& s : p.script.segments) {
    if (!s.stall) {
      first = s;
      break;
    }
  }
  if (p.script.mediaType == media::MediaType::audio) {
    return strovel::AssetWriterSettings::audio(first.rate, first.channels);
  }
  return strovel::AssetWriterSettings::video("h264", first.width, first.height, {});
}

int run(const std::filesystem::path& folder, const std::string& input) {
  strovel::Globals::processStart();
  const Probe probe = readProbe(input);
  std::filesystem::create_directories(folder);
  // The log of an earlier run in the same folder is emptied, and the open fails if the name is a
  // symbolic link.
  const int fd = ::open((folder / "strovel.log").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw badScript("cannot create the log file");
  strovel::Globals::logFileOutputStream()->redirectOutput(fd);
  ::close(fd);
  platform::log::Logger logger = strovel::App::makeCommandLogger(platform::log::LogLevel::debug);
  // The handler is in place before the engine exists, so an abort during set-up is printed too.
  strovel::Globals::setHandleRecorderAbortedRecording(
      [](std::exception_ptr error, strovel::RecorderAbortMode mode) {
        printLine(json::Object{{"abort", std::string(strovel::caseName(mode))},
                               {"error", strovel::Globals::describe(error)}});
      });

  // The detector stays null unless the script asks for one, and the engine is then made without
  // it.
  std::shared_ptr<strovel::AudioSilenceDetector> detector;
  if (probe.silenceDetector) {
    detector = std::make_shared<strovel::AudioSilenceDetector>(
        media::MediaTime(1, 1), strovel::Globals::systemLaunch(),
        [](const strovel::AudioSilenceDetector::StartedEvent& e) {
          printLine(json::Object{{"silence", "started"},
                                 {"kind", std::string(strovel::rawValue(e.kind))},
                                 {"ptsSeconds", e.ptsSeconds},
                                 {"unixMs", e.unixMs}});
        },
        [](const strovel::AudioSilenceDetector::ResumedEvent& e) {
          printLine(json::Object{{"silence", "resumed"},
                                 {"kind", std::string(strovel::rawValue(e.kind))},
                                 {"ptsSeconds", e.startedPtsSeconds},
                                 {"endedPtsSeconds", e.endedPtsSeconds},
                                 {"durationMs", e.durationMs}});
        });
  }
  auto input_ = std::make_shared<capture::ScriptedCaptureInput>(probe.script);
  auto engine = strovel::CaptureHelper::make(
      probe.id, input_, probe.script.mediaType == media::MediaType::audio, false,
      settingsFor(probe), folder, probe.dynamicVideoSize, probe.isContinuityCamera,
      probe.isElgatoCamLink4K, probe.message, detector, nullptr, logger);
  try {
    engine->setup();
  } catch (...) {
    // The set-up error is held here because the clean-up below may throw one of its own.
    const auto error = std::current_exception();
    // The general record is replaced by the error itself when that is already a StrovelError;
    // other types keep the general one.
    StrovelError record = StrovelError::uncaught(error);
    try {
      std::rethrow_exception(error);
    } catch (const StrovelError& e) {
      record = e;
    } catch (...) {
    }
    // A failed set-up is still cleaned up, and a further error from that is dropped so that the
    // first cause is the one printed.
    try {
      engine->cleanup();
    } catch (...) {
    }
    std::fputs((record.prettyJSON() + "\n").c_str(), stderr);
    return 1;
  }
  // This moment is the zero of all session times in the script.
  const double setupEnd = uptime();
  // As the conductor does: a session that ended is completed in the background while the
  // next one is prepared on time.
  std::vector<std::thread> completions;
  // With [0, 2] and [2, 5], the first session is prepared at 0 and completed on its own thread
  // from 2, while this loop goes straight on to prepare the second at 2.
  for (const auto& [from, until] : probe.sessions) {
    sleepUntil(setupEnd + from);
    auto session = std::make_shared<strovel::Session>(setupEnd + from, setupEnd + until);
    engine->prepare(session, true, nullptr);
    sleepUntil(setupEnd + until);
    // The thread holds its own share of the engine. Errors are caught inside it because an
    // exception leaving a thread's function ends the program.
    completions.emplace_back([engine] {
      try {
        engine->completeSessionsAndInvokeUpdateMetadata();
      } catch (const std::exception& error) {
        printLine(json::Object{{"completionError", std::string(error.what())}});
      }
    });
  }
  // Completions must be over before clean-up starts, and a thread object destroyed without being
  // joined would end the program.
  for (auto& completion : completions) completion.join();
  const auto outputs = engine->cleanup();
  // The position in the list is printed as the session's number, starting at 0.
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const auto& output = outputs[k];
    json::Object line{{"k", static_cast<std::int64_t>(k)},
                      {"outputFilename", output.outputURL.filename().string()},
                      {"startTime", output.startTime}};
    // The change file and the duration are printed only where the output has them, so a missing
    // key means there was none. A duration of 2.5 s is printed as 2500.
    if (output.metadataURL) line.set("changesFilename", output.metadataURL->filename().string());
    if (output.duration) line.set("durationMs", output.duration->seconds() * 1000.0);
    printLine(line);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: capture-probe <folder>  (script JSON on standard input)\n", stderr);
    // Wrong usage has its own status, apart from the 1 of a failed run.
    return 64;
  }
  // Standard input is read to its end before anything starts, so the caller has to close it.
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  // The worker writes the status and this thread reads it only after the join, so it needs no
  // lock. It stays 1 unless run() returns something else.
  int status = 1;
  // The engine's health timer runs on the main run loop, which this thread keeps.
  std::thread worker([&] {
    try {
      status = run(argv[1], input);
    } catch (const StrovelError& error) {
      std::fputs((error.prettyJSON() + "\n").c_str(), stderr);
      status = 1;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "capture-probe: %s\n", error.what());
      status = 1;
    }
    // The log is flushed after success and after a caught error alike, before the main loop is
    // told to stop.
    strovel::Globals::logFileOutputStream()->flush();
    // The stop is posted so that it runs on the main loop itself. Both handlers above lead here,
    // because without this post the loop would keep the process alive.
    platform::concurrency::RunLoop::main().post(
        [] { platform::concurrency::RunLoop::main().stop(); });
  });
  // This blocks until the worker's posted stop has run.
  platform::concurrency::RunLoop::main().run();
  worker.join();
  return status;
}
