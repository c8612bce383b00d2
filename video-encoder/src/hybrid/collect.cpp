/*
 * Puts the coded frames of two encoder sides, which arrive interleaved, back into frame order for
 * the MP4 writer. Open runs wait in a map by first frame, and after each event the map is checked
 * for runs that can be written.
 */
#include "hybrid/collect.h"

namespace video_encoder::hybrid::collect {

Status run_muxer(mp4::Mp4Writer& writer, Receiver<Event>& events) {
  std::map<uint64_t, Run> runs;
  uint64_t next_frame = 0;
  while (std::optional<Event> event = events.recv()) {
    switch (event->kind) {
      case Event::Kind::kRunOpened:
        runs[event->first_frame] = Run{};
        break;
      case Event::Kind::kRunClosed: {
        auto it = runs.find(event->first_frame);
        if (it == runs.end()) return Error::invalid_data("a run closed that never opened");
        it->second.frame_count = event->frame_count;
        break;
      }
      case Event::Kind::kSample: {
        // The latest run that began at or before the frame.
        auto it = runs.upper_bound(event->frame);
        // With runs at 0 and 60, frame 59 belongs to run 0 and frame 60 to run 60.
        if (it == runs.begin()) return Error::invalid_data("a sample came before its run");
        std::prev(it)->second.samples.emplace_back(event->frame, std::move(event->bytes));
        break;
      }
    }
    // If run 60 is whole before run 0, it waits; run 0's last event then writes both.
    for (auto it = runs.find(next_frame); it != runs.end() && it->second.frame_count &&
                                          it->second.samples.size() == *it->second.frame_count;
         it = runs.find(next_frame)) {
      Run run = std::move(it->second);
      runs.erase(it);
      for (const auto& [frame, bytes] : run.samples) {
        if (Status s = writer.write_sample(bytes, frame); !s.ok()) return s;
      }
      next_frame += *run.frame_count;
    }
  }
  if (!runs.empty()) return Error::invalid_data("the encoders stopped with frames missing");
  return Status();
}

}  // namespace video_encoder::hybrid::collect
