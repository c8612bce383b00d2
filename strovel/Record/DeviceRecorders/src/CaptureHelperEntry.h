// CaptureHelper::Entry: one session of a capture engine: its writer, number and update callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <strovel/DeviceRecorders/CaptureHelper.h>

namespace strovel {

struct CaptureHelper::Entry {
  std::shared_ptr<SessionWriter> writer;
  std::int64_t k = 0;
  SessionWriter::UpdateMetadata update;
  // The writer's failure has stopped the input (once per writer).
  std::atomic<bool> failureHandled = false;
};

}  // namespace strovel
