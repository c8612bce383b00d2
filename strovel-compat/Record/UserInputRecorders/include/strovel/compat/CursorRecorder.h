// CursorRecorder: the older build's cursor recorder of an input channel: strovel's cursor
// recorder with the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Configuration/Cursor.h>
#include <strovel/CursorRecorder/CursorRecorder.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

// The 18 public system cursors looked up afresh at set-up, preloading that lets a later equal
// cursor replace an earlier one, and no file written before cleanup(), which writes
// "cursors.json" in one piece and every cursor's image. prepare() does nothing.
//
// Threads: as strovel::CursorRecorder.
class CursorRecorder final : public Recorder {
 public:
  // The older build's policy; `systemCursors` replaces the theme lookup (for tests).
  static strovel::CursorRecorder::Policy policy(
      std::function<std::vector<Cursor>()> systemCursors = {});

  // Throws what strovel::CursorRecorder::make throws.
  static std::shared_ptr<CursorRecorder> make(
      std::string id, configuration::Cursor configuration,
      const std::filesystem::path& outputDirectory, const platform::log::Logger& logger,
      strovel::CursorRecorder::Backend backend = {},
      std::function<std::vector<Cursor>()> systemCursors = {});

  // The channel's timeline, for its input recorder.
  const std::shared_ptr<CursorTimeline>& timeline() const { return recorder_->timeline(); }

  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session>) override {}
  Metadata::RecorderOutput cleanup() override { return recorder_->cleanup(); }

 private:
  explicit CursorRecorder(std::shared_ptr<strovel::CursorRecorder> recorder)
      : recorder_(std::move(recorder)) {}
  std::shared_ptr<strovel::CursorRecorder> recorder_;
};

}  // namespace strovel::compat
