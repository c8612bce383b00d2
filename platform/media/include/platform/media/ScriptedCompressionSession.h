// ScriptedCompressionSession: a deterministic compression session for tests, which fails where
// its script says and otherwise hands out small made-up H.264 samples (not decodable pictures).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/media/CompressionSession.h"

namespace platform::media {

struct CompressionScript {
  int32_t createStatus = kCompressionOk;
  int32_t rateControlStatus = kCompressionOk;  // of setQuality() and setAverageBitRate()
  int32_t prepareStatus = kCompressionOk;
  bool noPool = false;
  // The first picture (the probe of a hybrid start) is swallowed without a callback, or gives a
  // sample whose format description holds no parameter sets.
  bool swallowFirst = false;
  bool firstWithoutParameterSets = false;
  // encodeFrame() call number `refuseFrame` (0 for the first) returns `refuseStatus`.
  std::optional<uint64_t> refuseFrame;
  int32_t refuseStatus = kCompressionEncodeFailed;
  // The callback of picture number `failCallbackAt` gets `callbackStatus` and no sample.
  std::optional<uint64_t> failCallbackAt;
  int32_t callbackStatus = kCompressionEncodeFailed;
  // Callbacks wait for release() (for tests of back-pressure).
  bool holdOutputs = false;
};

// What a test sees of its sessions: the pictures submitted, the properties set, and the handle
// that lets held callbacks go. Shared by the session and the test; thread-safe.
class CompressionScriptState {
 public:
  uint64_t submitted() const;
  uint64_t released() const;
  // Lets `count` more held callbacks run.
  void release(uint64_t count);
  float quality() const;
  int32_t averageBitRate() const;

  // The session's side, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t submitted_ = 0;      // guarded by mutex_
  uint64_t releasable_ = 0;     // guarded by mutex_
  uint64_t released_ = 0;       // guarded by mutex_
  float quality_ = -1;          // guarded by mutex_
  int32_t averageBitRate_ = 0;  // guarded by mutex_
  bool ending_ = false;         // guarded by mutex_
};

class ScriptedCompressionSession {
 public:
  // The SPS and PPS the samples' format descriptions give (parameter-set id 0).
  static const std::vector<uint8_t>& sps();
  static const std::vector<uint8_t>& pps();

  // Null with *status = script.createStatus when that is not 0. `state` may be null.
  static std::unique_ptr<CompressionSession> create(const CompressionSessionSpec& spec,
                                                    CompressionSession::OutputCallback output,
                                                    int32_t* status, CompressionScript script,
                                                    std::shared_ptr<CompressionScriptState> state);
};

}  // namespace platform::media
