// The hybrid side workers: the software worker around the software encoder, and the hardware
// feeder with its output thread around the hardware session. Each takes frames from its side's
// bounded queue and sends every coded frame to the muxer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "encoder/encoder.h"
#include "hybrid/channel.h"
#include "hybrid/collect.h"
#include "hybrid/hardware_session.h"
#include "hybrid/input_buffers.h"
#include "hybrid/side.h"

namespace video_encoder::hybrid {

// One frame for a side: planar 4:2:0 with rows packed (Y, then U, then V); or, with ends_run,
// no frame but the word that the side's run ended with the frame before.
struct Input {
  std::vector<uint8_t> bytes;
  uint64_t frame = 0;
  bool starts_run = false;  // code it as a keyframe
  bool ends_run = false;

  static Input run_end() {
    Input marker;
    marker.ends_run = true;
    return marker;
  }
};

// The bytes of one packed frame of that size.
inline uint64_t packed_frame_bytes(uint64_t width, uint64_t height) {
  return width * height + 2 * (width / 2) * (height / 2);
}

// How a worker ended: with success or an error text, or abnormally (an exception escaped).
struct WorkerEnd {
  Status status;
  bool crashed = false;
};

// A side as the frame distribution holds it.
struct Side {
  Sender<Input> input;  // empty once closed
  std::shared_ptr<Progress> progress;
  std::thread thread;              // not joinable once joined
  std::shared_ptr<WorkerEnd> end;  // valid after the join
};

// Set when the export is abandoned: workers stop taking frames and end without flushing.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The next frame (or run end): without waiting when one is there; otherwise counts a stall and
// waits. None once the queue is closed and empty, or the stop flag is set. A run end is no frame
// of `queued`.
std::optional<Input> next_input(Progress& progress, Receiver<Input>& queue,
                                const std::atomic<bool>& stop);

// The Annex B access unit of a hardware sample: the attached SPS and PPS (when present and not
// empty), then every non-empty NAL unit, each behind 00 00 00 01.
std::vector<uint8_t> access_unit(const hardware_session::HardwareSample& sample);

// Each worker gives a frame's buffer back to `buffers` once its encoder has copied the frame.
Side spawn_software(std::unique_ptr<encoder::Encoder> encoder, uint64_t width, uint64_t height,
                    uint64_t queue_frames, double prior_rate, Sender<Event> events, StopFlag stop,
                    std::shared_ptr<InputBuffers> buffers);

Side spawn_hardware(std::unique_ptr<hardware_session::HardwareEncoder> encoder,
                    Receiver<hardware_session::HardwareSample> samples, uint64_t width,
                    uint64_t height, double prior_rate, uint64_t queue_frames, Sender<Event> events,
                    StopFlag stop, std::shared_ptr<InputBuffers> buffers);

}  // namespace video_encoder::hybrid
