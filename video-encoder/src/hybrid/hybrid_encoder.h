// hybrid::HybridEncoder: one export shared between the software encoder and the hardware
// encoder in runs of consecutive frames, each run starting with a keyframe on its side, both
// written in frame order into one MP4 track.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "config.h"
#include "encoder/job.h"
#include "error.h"
#include "hybrid/collect.h"
#include "hybrid/hardware_session.h"
#include "hybrid/input_buffers.h"
#include "hybrid/plan.h"
#include "hybrid/workers.h"
#include "mp4.h"

namespace video_encoder::hybrid {

// What the adaptive rule looks at for one side.
struct SideLoad {
  uint64_t pending = 0;
  double rate = 0;
  bool measured = false;
};

struct Chunk {
  EncoderSide side = EncoderSide::kSoftware;
  uint64_t length = 1;
};

// The next chunk without a plan: base = chunk_frames; `remaining` frames of the export when the
// total is known.
Chunk adaptive_chunk(uint64_t base, std::optional<uint64_t> remaining, const SideLoad& software,
                     const SideLoad& hardware);

// The next chunk from the plan at `next_frame`; with help, cut to help_chunk_frames and handed
// to the other side while the planned one's queue is nearly full and the other's nearly empty.
Chunk planned_chunk(const plan::HybridPlan& plan, uint64_t next_frame, bool help,
                    uint64_t help_chunk_frames, uint64_t queue_frames, uint64_t queued_software,
                    uint64_t queued_hardware);

// Queue capacity per side for a frame size: max(8, 256 MiB / frame bytes).
uint64_t queue_frames_for(uint64_t width, uint64_t height);

// new(), push() per frame, finish() once. One caller at a time. Destroying an encoder that has
// not finished stops its threads, dropping what is still queued, and joins them; its file is
// closed without an index.
class HybridEncoder {
 public:
  // `config` is the caller's copy; `file` is open, writable and empty, closed again on failure.
  // `motion` (one score per frame; empty for none) is read during the call.
  static Status make(config::EncoderConfig config, mp4::File file,
                     std::optional<uint64_t> total_frames, std::span<const uint8_t> motion,
                     bool help, const hardware_session::SessionFactory& sessions,
                     std::unique_ptr<HybridEncoder>* out);
  ~HybridEncoder();
  HybridEncoder(const HybridEncoder&) = delete;
  HybridEncoder& operator=(const HybridEncoder&) = delete;

  // Y height rows at y_stride, U and V height / 2 rows at c_stride. Waits while the chosen
  // side's queue is full.
  Status push(const encoder::SourcePicture& frame);
  // Drains both sides and completes the file, handed back in *out. Only once.
  Status finish(mp4::File* out);

  uint64_t hardware_frames() const { return sent_frames_[1]; }
  uint64_t software_frames() const { return sent_frames_[0]; }
  uint64_t queue_frames() const { return queue_frames_; }
  uint64_t chunk_frames() const { return chunk_frames_; }
  uint64_t help_chunk_frames() const { return help_chunk_frames_; }
  const Progress& progress(EncoderSide side) const { return *side_of(side).progress; }
  const std::optional<plan::HybridPlan>& plan() const { return plan_; }

 private:
  HybridEncoder() = default;
  Side& side_of(EncoderSide s) { return s == EncoderSide::kHardware ? hardware_ : software_; }
  const Side& side_of(EncoderSide s) const {
    return s == EncoderSide::kHardware ? hardware_ : software_;
  }
  // Starts the event channel, both side workers and the muxer thread. Throws
  // std::system_error when a thread does not start.
  void start_threads(std::unique_ptr<encoder::Encoder> software, hardware_session::Started hardware,
                     uint64_t width, uint64_t height);
  Status send(Event event);
  Chunk next_chunk();
  // Joins a side's worker if it still runs.
  static void join(Side& side);
  void stop_and_join();

  std::optional<uint64_t> total_frames_;
  Side software_, hardware_;
  Sender<Event> events_;
  std::optional<plan::HybridPlan> plan_;
  std::optional<EncoderSide> run_side_;
  uint64_t run_first_ = 0;
  uint64_t width_ = 0, height_ = 0;
  uint64_t chunk_frames_ = 0;
  uint64_t next_frame_ = 0;
  uint64_t chunk_left_ = 0;
  uint64_t sent_frames_[2] = {0, 0};
  uint64_t help_chunk_frames_ = 0;
  uint64_t queue_frames_ = 0;
  bool help_ = false;
  bool finished_ = false;
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<InputBuffers> buffers_;  // shared with both side workers

  // The muxer thread and what it hands back.
  struct MuxerEnd {
    Status status;
    bool crashed = false;
    std::optional<mp4::Mp4Writer> writer;
  };
  std::thread muxer_;
  std::shared_ptr<MuxerEnd> muxer_end_;
};

}  // namespace video_encoder::hybrid
