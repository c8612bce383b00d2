#include <strovel/CursorRecorder/CursorRecorder.h>

#include <cmath>

#include <platform/capture/DisplayReconfigurations.h>
#include <platform/image/ImageCodec.h>
#include <platform/input/ServerTime.h>
#include <platform/json/Writer.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/Cursor.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/Utilities/MetadataWriter.h>

namespace strovel {
namespace {

constexpr std::string_view kCursorRecorderSource = "CursorRecorder";
using platform::json::formatDouble;
using Level = platform::log::LogLevel;

std::string describeLocation(Point p) {
  return "(" + formatDouble(p.x) + ", " + formatDouble(p.y) + ")";
}

std::optional<platform::capture::DisplayInfo> displayWithId(
    const std::vector<platform::capture::DisplayInfo>& displays, std::uint32_t id) {
  for (const auto& display : displays) {
    if (display.displayId == id) return display;
  }
  return std::nullopt;
}

}  // namespace

void encode(platform::json::Encoder& encoder, const CursorOutput& value) {
  auto c = encoder.container();
  c.encode("id", value.id);
  c.encode("systemCursor", value.systemCursor);
  c.encode("standardSize", value.standardSize);
  auto hotSpot = c.nestedContainer("hotSpot");
  hotSpot.encode("x", value.hotSpot.x);
  hotSpot.encode("y", value.hotSpot.y);
}

namespace {
std::vector<std::uint32_t> displaysContaining(
    const std::vector<platform::capture::DisplayInfo>& displays, Point location) {
  std::vector<std::uint32_t> ids;
  for (const auto& display : displays) {
    const auto& b = display.bounds;
    if (location.x >= b.x && location.x < b.x + b.width && location.y >= b.y &&
        location.y < b.y + b.height) {
      ids.push_back(display.displayId);
    }
  }
  return ids;
}
}  // namespace

std::vector<std::uint32_t> getActiveDisplays(platform::capture::DisplaySource& displays,
                                             Point location) {
  return displaysContaining(displays.activeDisplays(), location);
}

bool ThrottledErrorLog::shouldLog(const std::string& key, double time) {
  // The first error of a key always passes, whatever the clock reads.
  auto found = lastLogged_.find(key);
  if (found != lastLogged_.end() && !(time - found->second > rateLimit_)) return false;
  lastLogged_[key] = time;
  return true;
}

std::shared_ptr<CursorRecorder> CursorRecorder::make(std::string id,
                                                     configuration::Cursor configuration,
                                                     const std::filesystem::path& outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     Backend backend, Policy policy) {
  return std::shared_ptr<CursorRecorder>(new CursorRecorder(std::move(id), std::move(configuration),
                                                            outputDirectory, logger,
                                                            std::move(backend), std::move(policy)));
}

CursorRecorder::CursorRecorder(std::string id, configuration::Cursor configuration,
                               const std::filesystem::path& outputDirectory,
                               const platform::log::Logger& logger, Backend backend, Policy policy)
    : id_(std::move(id)),
      policy_(std::move(policy)),
      timeline_(std::make_shared<CursorTimeline>(
          CursorTimeline::Policy{.preloadReplaces = policy_.preloadReplaces})),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) copy.setLogLevel(static_cast<Level>(*configuration_.logLevel));
        return copy;
      }()),
      backend_(std::move(backend)),
      cursorsInfoFile_(outputDirectory / std::string(metadata::Cursor::kCursorsInfoFile)),
      cursorImagesFolder_(outputDirectory / std::string(metadata::Cursor::kCursorImagesFolder)),
      cursorWriterQueue_(
          std::make_unique<platform::concurrency::SerialQueue>("CursorWriterQueue")) {
  logger_.debug("Checking if cursor folder/files don't exist yet.", {}, kCursorRecorderSource);
  const auto& infoFile = cursorsInfoFile_;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(infoFile, ec))) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "File already exists at " + infoFile.string());
  }
  if (!policy_.writesAtCleanup) {
    cursorsInfoWriter_ = std::make_unique<StreamingJSONWriter>(infoFile, 0.5, logger_);
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(cursorImagesFolder_, ec))) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "Output directory already exists " + cursorImagesFolder_.string());
  }
  logger_.notice("Checked cursor folder/files don't exist yet.", {}, kCursorRecorderSource);

  std::vector<platform::capture::DisplayInfo> displays;
  try {
    if (!backend_.displays) {
      backend_.displays = platform::capture::DisplaySource::system();
      if (!backend_.observeDisplays) {
        backend_.observeDisplays = [](std::function<void()> onChange) {
          return platform::capture::observeDisplayReconfigurations(
              [onChange = std::move(onChange)](std::uint32_t, std::uint32_t) { onChange(); });
        };
      }
    }
    displays = backend_.displays->activeDisplays();
  } catch (...) {
    throw StrovelError::internal("Error during display link setup.");
  }
  if (displays.empty()) throw StrovelError::internal("No display link returned by system.");
  displayId_ = displays.front().displayId;
  for (const auto& display : displays) {
    if (display.isMain) displayId_ = display.displayId;
  }
  logger_.debug("Creating display link.", {{"displayId", std::to_string(displayId_)}},
                kCursorRecorderSource);
  try {
    cursorSource_ = backend_.connectCursorSource ? backend_.connectCursorSource()
                                                 : platform::input::CursorSource::connect();
  } catch (...) {
    logger_.error("Cannot read the cursor.",
                  {{"error", Globals::describe(std::current_exception())}}, kCursorRecorderSource);
    throw StrovelError::internal("Error during display link setup.");
  }
  if (!cursorSource_) throw StrovelError::internal("No display link returned by system.");
  logger_.notice("Created display link.", {{"displayId", std::to_string(displayId_)}},
                 kCursorRecorderSource);
}

CursorRecorder::~CursorRecorder() {
  displayChanges_.cancel();
  displayLink_.stop();
  if (cursorsInfoWriter_) {
    try {
      cursorWriterQueue_->sync([&] {
        if (cursorsInfoWriter_) cursorsInfoWriter_->close();
      });
    } catch (...) {
    }
  }
}

void CursorRecorder::setup() {
  logger_.debug("Creating cursor image directory.", {{"url", cursorImagesFolder_.string()}},
                kCursorRecorderSource);
  std::filesystem::create_directories(cursorImagesFolder_);
  logger_.notice("Created cursor image directory.", {{"url", cursorImagesFolder_.string()}},
                 kCursorRecorderSource);

  std::vector<Cursor> chosen;
  if (policy_.systemCursors) chosen = policy_.systemCursors();
  const auto& systemCursors = policy_.systemCursors ? chosen : Cursor::allSystemCursors();
  std::string cursorCount = std::to_string(systemCursors.size());
  logger_.debug("Preloading system cursors.", {{"cursors", cursorCount}}, kCursorRecorderSource);
  auto dropped = timeline_->preload(systemCursors);
  if (policy_.writesAtCleanup) {
    logger_.notice("Preloaded system cursors.", {{"cursors", cursorCount}}, kCursorRecorderSource);
    cursorWriterQueue_->sync([&] { takeRoomForCleanup(); });
    startSampling();
    return;
  }
  std::string droppedText;
  for (const auto& pair : dropped) {
    if (!droppedText.empty()) droppedText += ", ";
    droppedText += std::string("dropped: (") + (pair.dropped.isPrivate ? "private" : "public") +
                   ")" + pair.dropped.id + " > existing: (" +
                   (pair.existing.isPrivate ? "private" : "public") + ")" + pair.existing.id;
  }
  logger_.notice("Preloaded system cursors.", {{"dropped", droppedText}}, kCursorRecorderSource);

  auto unique = timeline_->uniqueCursors();
  std::string count = std::to_string(unique.size());
  logger_.debug("Writing preloaded cursors information to disk.", {{"count", count}},
                kCursorRecorderSource);
  cursorWriterQueue_->sync([&] {
    for (const Cursor& cursor : unique) writeCursor(cursor);
  });
  logger_.notice("Cursor information written to disk.", {{"count", count}}, kCursorRecorderSource);
  startSampling();
}

void CursorRecorder::startSampling() {
  std::string limit = formatDouble(kErrorRateLimit);
  logger_.debug("Configuring display link output handler.", {{"errorRateLimit", limit}},
                kCursorRecorderSource);
  logger_.info("Display link output handler configured.", {{"errorRateLimit", limit}},
               kCursorRecorderSource);
  std::string display = std::to_string(displayId_);
  logger_.debug("Setting current display on display link.", {{"displayId", display}},
                kCursorRecorderSource);
  logger_.info("Current display on display link set.", {{"displayId", display}},
               kCursorRecorderSource);
  logger_.debug("Starting display link.", {{"displayId", display}}, kCursorRecorderSource);
  if (backend_.observeDisplays) {
    try {
      displayChanges_ = backend_.observeDisplays([this] { displaysChanged_ = true; });
    } catch (...) {
      // Without notifications the samples read the list each time.
      backend_.observeDisplays = nullptr;
    }
  }
  try {
    displayLink_.start(platform::input::DisplayLink::kFallbackRate, [this] { return sample(); });
  } catch (...) {
    throw StrovelError::internal("Failed to start display link.");
  }
  logger_.notice("Started display link.", {{"displayId", display}}, kCursorRecorderSource);
  logger_.notice("Setup complete", {}, kCursorRecorderSource);
}

void CursorRecorder::throttledError(const std::string& key, const std::string& message,
                                    platform::log::Metadata metadata, double time) {
  if (!throttle_.shouldLog(key, time)) return;
  metadata["rateLimitedAt"] = formatDouble(kErrorRateLimit) + "/sec";
  logger_.error(message, metadata, kCursorRecorderSource);
}

double CursorRecorder::sample() {
  double t = platform::input::uptimeNow();
  auto pointer = cursorSource_->pointer();
  if (!pointer) {
    throttledError("mouseLocationNil", "Skipping frame; failed to retreive mouse location.", {}, t);
    return static_cast<double>(refreshRate_);
  }
  auto cursor = cursorSource_->currentCursor();
  if (!cursor) {
    throttledError("cursorNil", "Skipping frame; failed to retreive system cursor.", {}, t);
    return static_cast<double>(refreshRate_);
  }
  Point location{pointer->location.x, pointer->location.y};
  auto created = timeline_->capture(*cursor, t, location, pointer->modifierFlags);
  if (created && policy_.writesAtCleanup) {
    cursorWriterQueue_->async([this] { takeRoomForCleanup(); });
  } else if (created) {
    cursorWriterQueue_->async([this, written = std::move(*created)] {
      try {
        writeCursor(written);
      } catch (...) {
        logger_.warning("Failed to write cursor",
                        {{"error", Globals::describe(std::current_exception())}},
                        kCursorRecorderSource);
      }
    });
  }

  // The list of the last sample stands until the display changes' observation (if any) tells
  // of a change; a failed read is tried again at the next sample.
  if (!backend_.observeDisplays || displaysChanged_.exchange(false)) {
    try {
      displays_ = backend_.displays->activeDisplays();
    } catch (...) {
      displays_.clear();
      displaysChanged_ = true;
      throttledError("activeDisplaysError",
                     "Error while getting active display containing mouse location.",
                     {{"error", Globals::describe(std::current_exception())},
                      {"mouseLocation", describeLocation(location)}},
                     t);
    }
  }
  const std::vector<platform::capture::DisplayInfo>& displays = displays_;
  const std::vector<std::uint32_t> containing = displaysContaining(displays, location);
  // A display without a known refresh rate (Xvfb reports none) is sampled at the link's
  // fallback rate.
  std::int64_t rate = static_cast<std::int64_t>(platform::input::DisplayLink::kFallbackRate);
  if (auto current = displayWithId(displays, displayId_); current && current->mode) {
    double reported = current->mode->refreshRate;
    if (reported >= 1 && std::isfinite(reported)) rate = static_cast<std::int64_t>(reported);
  }
  if (rate != refreshRate_) {
    refreshRate_ = rate;
    logger_.notice("Refresh rate of current display changed.",
                   {{"currentDisplay", std::to_string(displayId_)},
                    {"refreshRate", std::to_string(rate) + " FPS"}},
                   kCursorRecorderSource);
  }
  if (!displays.empty()) {
    if (containing.empty()) {
      throttledError("activeDisplaysEmpty",
                     "No active display found containing the mouse location.",
                     {{"mouseLocation", describeLocation(location)}}, t);
    } else if (containing.front() != displayId_) {
      platform::log::Metadata switchMetadata{{"fromDisplay", std::to_string(displayId_)},
                                             {"toDisplay", std::to_string(containing.front())}};
      logger_.debug("Switching link to display containing mouse location.", switchMetadata,
                    kCursorRecorderSource);
      displayId_ = containing.front();
      logger_.notice("Switched link to display containing mouse location.", switchMetadata,
                     kCursorRecorderSource);
    }
  }
  return static_cast<double>(refreshRate_);
}

std::vector<std::uint8_t> CursorRecorder::cursorPng(const Cursor& cursor) {
  auto bitmap = platform::input::bitmapFromCanonicalBytes(cursor.tiffRepresentation);
  std::vector<std::uint8_t> png;
  if (bitmap) {
    try {
      png = platform::image::encodePng(*bitmap);
    } catch (...) {
      png.clear();
    }
  }
  if (png.empty()) {
    logger_.error("Failed to convert cursor image to PNG.", {{"cursorId", cursor.id}},
                  kCursorRecorderSource);
  }
  return png;
}

bool CursorRecorder::writeCursorImage(const Cursor& cursor) {
  std::vector<std::uint8_t> png = cursorPng(cursor);
  if (png.empty()) return false;
  auto url = cursorImagesFolder_ / (cursor.id + ".png");
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  try {
    // Whole or not at all: a full disk must not leave a cut image under the name.
    auto room = cursorImageRooms_.find(cursor.id);
    if (room != cursorImageRooms_.end()) {
      room->second->write(bytes);
    } else {
      writeFileAtomically(url, bytes);
    }
  } catch (const std::system_error& error) {
    logger_.error(
        "Failed to write cursor image to disk.",
        {{"cursorId", cursor.id}, {"url", url.string()}, {"error", error.code().message()}},
        kCursorRecorderSource);
    throw std::system_error(error.code(), "Cannot write " + url.string());
  }
  return true;
}

void CursorRecorder::writeCursor(const Cursor& cursor) {
  if (!writeCursorImage(cursor)) return;
  cursorsInfoWriter_->write(
      CursorOutput{cursor.id, cursor.systemCursor, cursor.shape.size, cursor.shape.hotspot});
}

namespace {
std::vector<CursorOutput> cursorOutputs(const std::unordered_set<Cursor>& cursors) {
  std::vector<CursorOutput> outputs;
  for (const auto& cursor : cursors) {
    outputs.push_back(
        CursorOutput{cursor.id, cursor.systemCursor, cursor.shape.size, cursor.shape.hotspot});
  }
  return outputs;
}
}  // namespace

void CursorRecorder::takeRoomForCleanup() {
  const auto unique = timeline_->uniqueCursors();
  auto failed = [&](const std::string& what, const std::filesystem::path& url) {
    logger_.warning("Failed to reserve room for " + what + ".",
                    {{"url", url.string()}, {"error", Globals::describe(std::current_exception())}},
                    kCursorRecorderSource);
  };
  for (const auto& cursor : unique) {
    if (cursorImageRooms_.count(cursor.id)) continue;
    std::vector<std::uint8_t> png = cursorPng(cursor);
    if (png.empty()) continue;
    auto url = cursorImagesFolder_ / (cursor.id + ".png");
    auto room = std::make_unique<ReservedFile>(url);
    try {
      room->reserve(png.size());
      cursorImageRooms_.emplace(cursor.id, std::move(room));
    } catch (...) {
      failed("cursor image", url);
    }
  }
  try {
    if (!cursorsInfoRoom_) cursorsInfoRoom_ = std::make_unique<ReservedFile>(cursorsInfoFile_);
    cursorsInfoRoom_->reserve(platform::json::toJSON(cursorOutputs(unique)).size());
  } catch (...) {
    failed("cursor information", cursorsInfoFile_);
  }
}

void CursorRecorder::writeAllAtCleanup() {
  logger_.debug("Stopping display link.", {}, kCursorRecorderSource);
  displayChanges_.cancel();
  displayLink_.stop();
  logger_.notice("Stopped display link.", {}, kCursorRecorderSource);
  // The rooms of the last cursors met are taken before their files are written.
  cursorWriterQueue_->sync([] {});
  auto missing = timeline_->cursorsMissingTiffRepresentation();
  if (!missing.empty()) {
    std::vector<std::string> shapes;
    for (const auto& shape : missing) shapes.push_back(shape.description());
    logger_.warning(
        "Encountered cursors without image representation.",
        {{"count", std::to_string(missing.size())},
         {"cursorShapes", platform::log::MetadataValue::List(shapes.begin(), shapes.end())}},
        kCursorRecorderSource);
  }
  auto unique = timeline_->uniqueCursors();
  std::vector<Cursor> cursors(unique.begin(), unique.end());
  std::string count = std::to_string(cursors.size());
  std::exception_ptr kept;
  logger_.debug("Writing cursor information to disk.",
                {{"count", count}, {"url", cursorsInfoFile_.string()}}, kCursorRecorderSource);
  try {
    const std::string info = platform::json::toJSON(cursorOutputs(unique));
    // Whole or not at all: a full disk must not leave a cut or empty file under the name.
    try {
      if (cursorsInfoRoom_) {
        cursorsInfoRoom_->write(info);
      } else {
        writeFileAtomically(cursorsInfoFile_, info);
      }
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), "Cannot write " + cursorsInfoFile_.string());
    }
    logger_.notice("Cursor information written to disk.",
                   {{"count", count}, {"url", cursorsInfoFile_.string()}}, kCursorRecorderSource);
  } catch (...) {
    kept = std::current_exception();
    logger_.error(
        "Failed write cursor info file to disk.",
        {{"count", count}, {"url", cursorsInfoFile_.string()}, {"error", Globals::describe(kept)}},
        kCursorRecorderSource);
  }
  logger_.debug("Writing cursor images to disk.",
                {{"count", count}, {"url", cursorImagesFolder_.string()}}, kCursorRecorderSource);
  for (const auto& cursor : cursors) {
    try {
      writeCursorImage(cursor);
    } catch (const std::system_error&) {
      if (!kept) kept = std::current_exception();
    }
  }
  logger_.notice("Cursor images are written to disk.",
                 {{"count", count}, {"url", cursorImagesFolder_.string()}}, kCursorRecorderSource);
  // What was not written goes back to the disk.
  cursorsInfoRoom_.reset();
  cursorImageRooms_.clear();
  if (kept) std::rethrow_exception(kept);
}

void CursorRecorder::prepare(std::shared_ptr<Session>, UpdateMetadata updateMetadata) {
  if (policy_.writesAtCleanup || !updateMetadata) return;
  updateMetadata(metadata::Cursor::make(id_, configuration_));
}

Metadata::RecorderOutput CursorRecorder::cleanup() {
  if (policy_.writesAtCleanup) {
    writeAllAtCleanup();
    return metadata::Cursor::make(id_, configuration_);
  }
  logger_.debug("Stopping display link.", {}, kCursorRecorderSource);
  displayChanges_.cancel();
  displayLink_.stop();
  logger_.notice("Stopped display link.", {}, kCursorRecorderSource);
  auto missing = timeline_->cursorsMissingTiffRepresentation();
  if (!missing.empty()) {
    std::vector<std::string> shapes;
    for (const auto& shape : missing) shapes.push_back(shape.description());
    logger_.warning(
        "Encountered cursors without image representation.",
        {{"count", std::to_string(missing.size())},
         {"cursorShapes", platform::log::MetadataValue::List(shapes.begin(), shapes.end())}},
        kCursorRecorderSource);
  }
  cursorWriterQueue_->sync([&] {
    auto writer = std::move(cursorsInfoWriter_);
    writer->close();
  });
  logger_.notice("Cursor information written to disk.",
                 {{"count", std::to_string(timeline_->uniqueCursors().size())},
                  {"folder", cursorImagesFolder_.string()}},
                 kCursorRecorderSource);
  return metadata::Cursor::make(id_, configuration_);
}

}  // namespace strovel
