// hybrid::Event and the hybrid muxer: the messages of a hybrid export's frame distribution and
// side workers, and the thread that writes both sides' runs in frame order into one MP4 track.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "error.h"
#include "hybrid/channel.h"
#include "mp4.h"

namespace video_encoder::hybrid {

struct Event {
  enum class Kind : uint8_t { kRunOpened = 1, kRunClosed, kSample };
  Kind kind = Kind::kSample;
  uint64_t first_frame = 0;    // kRunOpened, kRunClosed
  uint64_t frame_count = 0;    // kRunClosed
  std::vector<uint8_t> bytes;  // kSample: one Annex B access unit, 4-byte start codes
  uint64_t frame = 0;          // kSample

  static Event run_opened(uint64_t first) { return {Kind::kRunOpened, first, 0, {}, 0}; }
  static Event run_closed(uint64_t first, uint64_t count) {
    return {Kind::kRunClosed, first, count, {}, 0};
  }
  static Event sample(std::vector<uint8_t> bytes, uint64_t frame) {
    return {Kind::kSample, 0, 0, std::move(bytes), frame};
  }
};

namespace collect {

// One run of consecutive frames from one side.
struct Run {
  std::optional<uint64_t> frame_count;                             // set by RunClosed
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> samples;  // in arrival order
};

// Receives events until every sender is gone, writing each run once it is closed, complete and
// next in frame order. Fails with the first error; the writer is left as far as it got.
Status run_muxer(mp4::Mp4Writer& writer, Receiver<Event>& events);

}  // namespace collect

}  // namespace video_encoder::hybrid
