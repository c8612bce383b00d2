#include <strovel/CursorRecorder/CursorTimeline.h>

#include <mutex>
#include <string_view>

namespace strovel {

std::size_t CursorTimeline::BytesHash::operator()(
    const std::vector<std::uint8_t>& bytes) const noexcept {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<CursorTimeline::DroppedCursor> CursorTimeline::preload(
    const std::vector<Cursor>& cursors) {
  std::unique_lock lock(mutex_);
  lastImage_ = {};
  std::vector<DroppedCursor> dropped;
  for (const Cursor& cursor : cursors) {
    auto& images = cursorMap_[cursor.shape];
    auto found = images.find(cursor.tiffRepresentation);
    if (found != images.end() && policy_.preloadReplaces) {
      found->second = cursor;
    } else if (found != images.end()) {
      dropped.push_back({cursor, found->second});
    } else {
      images.emplace(cursor.tiffRepresentation, cursor);
    }
  }
  return dropped;
}

std::optional<Cursor> CursorTimeline::capture(const platform::input::CursorImage& cursor,
                                              double timestamp, Point location,
                                              std::uint64_t modifierFlags) {
  return captureSample(cursor, timestamp, location, modifierFlags).created;
}

CursorTimeline::Capture CursorTimeline::captureSample(const platform::input::CursorImage& cursor,
                                                      double timestamp, Point location,
                                                      std::uint64_t modifierFlags) {
  Cursor::Shape shape = Cursor::Shape::of(cursor);
  std::unique_lock lock(mutex_);
  if (location == lastCaptureCall_.location && shape == lastCaptureCall_.cursorShape) {
    lastCaptureCall_ = {shape, timestamp, location};
    if (cursorTimeline_.empty()) return {};
    return {cursorTimeline_.back().cursorId, std::nullopt};
  }
  std::optional<Cursor> created;
  std::string currentId;
  if (lastImage_.id && shape == lastImage_.shape && cursor.width == lastImage_.width &&
      cursor.height == lastImage_.height && cursor.argb == lastImage_.argb) {
    // The pointer moved under the cursor of the last image read: its id, no bytes to make.
    currentId = *lastImage_.id;
  } else {
    auto bytes = platform::input::canonicalImageBytes(cursor);
    if (bytes.empty()) {
      unsafeCursorsMissingTiffRepresentation_.insert(shape);
      lastCaptureCall_ = {shape, timestamp, location};
      return {};
    }
    auto& images = cursorMap_[shape];
    auto found = images.find(bytes);
    if (found != images.end()) {
      currentId = found->second.id;
    } else {
      Cursor made = Cursor::custom(shape, bytes);
      currentId = made.id;
      images.emplace(std::move(bytes), made);
      created = std::move(made);
    }
    lastImage_ = {shape, cursor.width, cursor.height, cursor.argb, currentId};
  }
  if (cursorTimeline_.empty() || cursorTimeline_.back().cursorId != currentId) {
    cursorTimeline_.push_back({timestamp, currentId, location, modifierFlags});
  }
  lastCaptureCall_ = {shape, timestamp, location};
  return {currentId, std::move(created)};
}

std::vector<CursorTimeline::Observation> CursorTimeline::observations(double after,
                                                                      double untilIncluding) const {
  std::shared_lock lock(mutex_);
  std::vector<Observation> out;
  for (const auto& observation : cursorTimeline_) {
    if (observation.timestamp > after && observation.timestamp <= untilIncluding) {
      out.push_back(observation);
    }
  }
  return out;
}

CursorTimeline::QueryResult CursorTimeline::cursor(double at) const {
  std::shared_lock lock(mutex_);
  if (cursorTimeline_.empty()) return NoCursorsCaptured{};
  if (at <= lastCaptureCall_.timestamp) {
    for (auto it = cursorTimeline_.rbegin(); it != cursorTimeline_.rend(); ++it) {
      if (it->timestamp <= at) return Found{*it};
    }
    return BeforeFirstCapture{cursorTimeline_.front()};
  }
  return AfterLastCapture{cursorTimeline_.back(), lastCaptureCall_.timestamp};
}

std::unordered_set<Cursor> CursorTimeline::uniqueCursors() const {
  std::shared_lock lock(mutex_);
  std::unordered_set<Cursor> out;
  for (const auto& [shape, images] : cursorMap_) {
    for (const auto& [bytes, cursor] : images) out.insert(cursor);
  }
  return out;
}

std::unordered_set<Cursor::Shape> CursorTimeline::cursorsMissingTiffRepresentation() const {
  std::shared_lock lock(mutex_);
  return unsafeCursorsMissingTiffRepresentation_;
}

}  // namespace strovel
