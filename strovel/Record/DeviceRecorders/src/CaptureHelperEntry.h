// CaptureHelper::Entry: one session of a capture engine: its writer (or, once the session is
// complete, its output), number and update callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <strovel/DeviceRecorders/CaptureHelper.h>

namespace strovel {

struct CaptureHelper::Entry {
  // None once the session is complete: the writer is let go with its encoder and threads.
  std::shared_ptr<SessionWriter> writer;
  std::optional<SessionWriter::Output> completed;
  std::int64_t k = 0;
  SessionWriter::UpdateMetadata update;
  // The writer's failure has stopped the input (once per writer).
  std::atomic<bool> failureHandled = false;
};

}  // namespace strovel
