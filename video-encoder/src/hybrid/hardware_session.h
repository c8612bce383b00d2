// hybrid::hardware_session::HardwareEncoder: the platform's hardware H.264 encoder as the hybrid
// encoder drives it: started with a probe frame that yields its SPS and PPS, fed planar 4:2:0
// frames with at most 16 inside it, its coded frames handed out on a channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <platform/media/CompressionSession.h>

#include "config.h"
#include "error.h"
#include "hybrid/channel.h"

namespace video_encoder::hybrid::hardware_session {

// The reference value of the probe frame.
inline constexpr uint64_t kProbeFrame = UINT64_MAX;
// Frames inside the session at most.
inline constexpr uint64_t kMaxInFlight = 16;

using ParameterSets = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;  // SPS, PPS

// One coded frame as the session returned it.
struct HardwareSample {
  std::vector<std::vector<uint8_t>> nal_units;  // without length prefixes
  std::optional<ParameterSets> parameter_sets;  // with an IDR slice, once the sets are known
  uint64_t frame = 0;                           // the reference value submitted with it
};

// Makes the platform's session; null with *status on failure.
using SessionFactory = std::function<std::unique_ptr<platform::media::CompressionSession>(
    const platform::media::CompressionSessionSpec&,
    platform::media::CompressionSession::OutputCallback, int32_t* status)>;

// The libx264 session that stands in for the hardware encoder on Linux.
SessionFactory default_sessions();

// The rate factor as the hardware's quality 0.05 ... 0.95: piecewise linear through (14, 0.78),
// (18, 0.70), (23, 0.595), (28, 0.48), (34, 0.33), (42, 0.15), the end segments extended.
float quality_for_rate_factor(float crf);
// kbit/s as bits per second, 4294967295 when that overflows.
uint32_t bits_per_second(uint32_t kbps);

// What the encoder and the session's output callback share. Each member has its own mutex;
// none is held while another is taken.
struct Shared {
  std::mutex parameter_sets_mutex;
  std::optional<ParameterSets> parameter_sets;  // guarded by parameter_sets_mutex
  std::mutex sender_mutex;
  Sender<HardwareSample> sender;  // guarded by sender_mutex
  std::mutex in_flight_mutex;
  std::condition_variable in_flight_changed;
  uint64_t in_flight = 0;  // guarded by in_flight_mutex
  std::mutex errors_mutex;
  std::vector<int32_t> errors;  // guarded by errors_mutex
};

// The session's output callback: counts the frame out, records a failure, or turns the sample
// into a HardwareSample on the channel (dropped when the receiver is gone).
void on_sample(Shared& shared, uint64_t frame, int32_t status,
               const platform::media::SampleBuffer* sample);

class HardwareEncoder;

struct Started {
  std::unique_ptr<HardwareEncoder> encoder;
  Receiver<HardwareSample> samples;
  ParameterSets parameter_sets;
};

// Starts a session for the configuration's size, frame rate, range and rate control and codes
// the probe frame. The failure texts name the step and the platform's status.
Status start(const config::EncoderConfig& config, const SessionFactory& sessions, Started* out);

// encode() and finish() from one thread at a time (the hardware feeder).
class HardwareEncoder {
 public:
  ~HardwareEncoder();  // completes what is inside, invalidates and releases the session
  HardwareEncoder(const HardwareEncoder&) = delete;
  HardwareEncoder& operator=(const HardwareEncoder&) = delete;

  // Y: height rows at y_stride; U and V: height / 2 rows at c_stride. Waits while 16 frames
  // are inside the session.
  Status encode(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t y_stride,
                size_t c_stride, uint64_t frame, bool key_frame);
  // Has the session hand out every frame; the first failure the callback saw, if any.
  Status finish();

  uint64_t in_flight() const;

 private:
  friend Status start(const config::EncoderConfig&, const SessionFactory&, Started*);
  HardwareEncoder() = default;
  Status recorded_failure() const;
  void take_slot_back();

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::media::CompressionSession> session_;
  std::shared_ptr<platform::media::PixelBufferPool> pool_;
  uint64_t width_ = 0, height_ = 0;
  uint64_t submitted_ = 0;
  uint32_t fps_ = 1;
};

}  // namespace video_encoder::hybrid::hardware_session
