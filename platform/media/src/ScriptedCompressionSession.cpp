/*
 * A compression session that follows a script instead of encoding, so that tests can provoke
 * refusals, failed callbacks and delayed output. encodeFrame() in the base class asks admit() on
 * the caller's thread, then the session thread calls code(), which builds a tiny H.264 sample
 * carrying the picture's reference. The script is fixed at creation, while the state object is
 * shared with the test, which reads counters from it and releases held outputs through it. The
 * state has its own mutex, separate from the base class's.
 */
#include "platform/media/ScriptedCompressionSession.h"

#include "QueuedCompressionSession.h"

namespace platform::media {

namespace {

class ScriptedSession final : public detail::QueuedCompressionSession {
 public:
  ScriptedSession(const CompressionSessionSpec& spec, OutputCallback output,
                  CompressionScript script, std::shared_ptr<CompressionScriptState> state)
      : QueuedCompressionSession(spec, std::move(output)),
        script_(script),
        state_(std::move(state)) {
    // The base constructor has already made a pool; dropping it makes pixelBufferPool() return
    // null.
    if (script_.noPool) dropPool();
  }
  ~ScriptedSession() override {
    {
      std::lock_guard lock(state_->mutex_);
      // Must come before invalidate(). The session thread may be waiting in code() on the state's
      // condition variable, which invalidate() does not signal, so its join would never end.
      state_->ending_ = true;
      state_->changed_.notify_all();
    }
    // Ends the thread while this object is still whole, since the thread calls code() and uses the
    // members below.
    invalidate();
  }

  int32_t setRealTime(bool) override { return kCompressionOk; }
  int32_t setProfileHighAutoLevel() override { return kCompressionOk; }
  int32_t setEntropyCabac() override { return kCompressionOk; }
  int32_t setAllowFrameReordering(bool) override { return kCompressionOk; }
  int32_t setMaxKeyFrameInterval(int32_t) override { return kCompressionOk; }
  int32_t setExpectedFrameRate(int32_t) override { return kCompressionOk; }
  int32_t setColorBt709() override { return kCompressionOk; }
  int32_t setQuality(float quality) override {
    std::lock_guard lock(state_->mutex_);
    // Recorded even when the script makes the call return a failure.
    state_->quality_ = quality;
    return script_.rateControlStatus;
  }
  int32_t setAverageBitRate(int32_t bitsPerSecond) override {
    std::lock_guard lock(state_->mutex_);
    state_->averageBitRate_ = bitsPerSecond;
    return script_.rateControlStatus;
  }
  int32_t prepare() override {
    // After a scripted failure the thread is not started, so encodeFrame() answers
    // kCompressionInvalidated.
    if (script_.prepareStatus != kCompressionOk) return script_.prepareStatus;
    return startThread() ? kCompressionOk : kCompressionInvalidated;
  }

 private:
  int32_t admit(const Picture&) override {
    std::lock_guard lock(state_->mutex_);
    // Counts from 0 and includes the refused call: refuseFrame = 2 refuses the third call, and the
    // fourth goes through. submitted_ leaves the refused one out.
    const uint64_t call = calls_++;
    if (script_.refuseFrame && *script_.refuseFrame == call) return script_.refuseStatus;
    ++state_->submitted_;
    return kCompressionOk;
  }

  void code(Picture& picture) override {
    // Numbers only the pictures that reach the coder. If call 0 was refused, call 1 is number 0
    // here.
    const uint64_t number = coded_++;
    if (script_.holdOutputs) {
      std::unique_lock lock(state_->mutex_);
      // Each released unit lets one picture through, and units released early are saved up. When
      // the session is ending, the picture is dropped without a callback.
      state_->changed_.wait(lock, [&] { return state_->ending_ || state_->releasable_ > 0; });
      if (state_->ending_) return;
      --state_->releasable_;
      ++state_->released_;
    }
    // Tested before swallowFirst, so a scripted failure of picture 0 is still reported.
    if (script_.failCallbackAt && *script_.failCallbackAt == number) {
      output_(picture.reference, script_.callbackStatus, nullptr);
      return;
    }
    if (number == 0 && script_.swallowFirst) return;
    // One slice NAL unit: an IDR slice when a key frame was asked for (and for the first
    // picture), carrying the picture's number so that tests can follow it. The number's bytes
    // take emulation-prevention bytes as any NAL unit's payload does: its zero bytes would
    // otherwise make start codes (number 263 ends 00 00 01 07, which reads as a unit of its own).
    const bool key = picture.forceKeyFrame || number == 0;
    std::vector<uint8_t> unit = {static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88};
    int zeros = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
      const auto byte = static_cast<uint8_t>(picture.reference >> shift);
      // Reference 263 is 00 00 00 00 00 00 01 07 and comes out as 00 00 03 00 00 03 00 00 03 01
      // 07. The count restarts after an inserted 3.
      if (zeros == 2 && byte <= 3) {
        unit.push_back(3);
        zeros = 0;
      }
      unit.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    // A four-byte big-endian length goes before the unit. The unit is at most 13 bytes (2 of
    // header, 8 of reference, 3 inserted), so the last length byte is enough.
    std::vector<uint8_t> data = {0, 0, 0, static_cast<uint8_t>(unit.size())};
    data.insert(data.end(), unit.begin(), unit.end());
    const bool withSets = !(number == 0 && script_.firstWithoutParameterSets);
    const std::vector<uint8_t> none;
    SampleBuffer sample =
        makeCompressedH264Sample(data, withSets ? ScriptedCompressionSession::sps() : none,
                                 withSets ? ScriptedCompressionSession::pps() : none, spec_.width,
                                 spec_.height, picture.presentationTime, picture.duration, key);
    // The sample is a local variable, so the pointer is good only during the callback.
    output_(picture.reference, kCompressionOk, &sample);
  }

  const CompressionScript script_;
  const std::shared_ptr<CompressionScriptState> state_;
  uint64_t calls_ = 0;  // guarded by state_->mutex_
  uint64_t coded_ = 0;  // the session thread's
};

}  // namespace

uint64_t CompressionScriptState::submitted() const {
  std::lock_guard lock(mutex_);
  return submitted_;
}

uint64_t CompressionScriptState::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

void CompressionScriptState::release(uint64_t count) {
  std::lock_guard lock(mutex_);
  releasable_ += count;
  changed_.notify_all();
}

float CompressionScriptState::quality() const {
  std::lock_guard lock(mutex_);
  return quality_;
}

int32_t CompressionScriptState::averageBitRate() const {
  std::lock_guard lock(mutex_);
  return averageBitRate_;
}

const std::vector<uint8_t>& ScriptedCompressionSession::sps() {
  // High profile, level 4.0, seq_parameter_set_id 0, then a few plausible fields.
  static const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78};
  return kSps;
}

const std::vector<uint8_t>& ScriptedCompressionSession::pps() {
  // pic_parameter_set_id 0, seq_parameter_set_id 0.
  static const std::vector<uint8_t> kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
  return kPps;
}

std::unique_ptr<CompressionSession> ScriptedCompressionSession::create(
    const CompressionSessionSpec& spec, CompressionSession::OutputCallback output, int32_t* status,
    CompressionScript script, std::shared_ptr<CompressionScriptState> state) {
  if (status != nullptr) *status = script.createStatus;
  if (script.createStatus != kCompressionOk) return nullptr;
  // The session locks the state without a null check, so one is made when the caller passes none.
  if (!state) state = std::make_shared<CompressionScriptState>();
  return std::make_unique<ScriptedSession>(spec, std::move(output), script, std::move(state));
}

}  // namespace platform::media
