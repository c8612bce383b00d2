/*
 * Shares the frames of one video between a software and a hardware encoder and joins their output
 * in a single MP4 file. make() sets up both encoders and the writer, then starts a worker for each
 * side and a muxer thread. push() picks a side for each chunk of frames, announces runs to the
 * muxer as events and queues a packed copy of the frame; the workers' progress counters feed back
 * into the next choice. finish() closes the last run, joins the workers, then the muxer, and
 * completes the file. The position and run fields have no lock, so push() and finish() must not
 * overlap.
 */
#include "hybrid/hybrid_encoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "encoder/encoder.h"
#include "headers.h"

namespace video_encoder::hybrid {

namespace {

constexpr uint64_t kQueueBytes = 268435456;  // 256 MiB per side

// At least 1, so that the chunk sizes derived from it are not 0.
uint64_t whole_fps(const config::EncoderConfig& c) {
  return std::max<uint64_t>(1, c.fps_num / std::max<uint32_t>(1, c.fps_den));
}

EncoderSide other(EncoderSide s) {
  return s == EncoderSide::kHardware ? EncoderSide::kSoftware : EncoderSide::kHardware;
}

// The completion rule: the side that would be done sooner; ties go to the software.
EncoderSide sooner(uint64_t length, const SideLoad& software, const SideLoad& hardware) {
  // 60 frames pending plus a chunk of 60 at 60 frames per second take 2 s; 30 pending plus 60 at
  // 90 take 1 s and win. The floor of 0.001 keeps a rate of 0 from dividing by zero.
  auto time = [&](const SideLoad& s) {
    return static_cast<double>(s.pending + length) / std::max(s.rate, 0.001);
  };
  return time(software) > time(hardware) ? EncoderSide::kHardware : EncoderSide::kSoftware;
}

}  // namespace

uint64_t queue_frames_for(uint64_t width, uint64_t height) {
  // With 3110400 bytes per packed frame, 86 frames fit. The minimum of 8 wins for very large
  // frames, whose queue may then exceed kQueueBytes.
  return std::max<uint64_t>(8,
                            kQueueBytes / std::max<uint64_t>(1, packed_frame_bytes(width, height)));
}

Chunk adaptive_chunk(uint64_t base, std::optional<uint64_t> remaining, const SideLoad& software,
                     const SideLoad& hardware) {
  Chunk c;
  // With a base of 60 this starts at 120 frames left and gives chunks of 15, or fewer when fewer
  // remain. A remaining count of 0, when more frames come than were announced, still gives a chunk
  // of 1, since push() needs a length above 0.
  if (remaining && *remaining <= 2 * base) {
    // Near the end: short chunks, to the side that has shown its pace when only one has.
    c.length = std::max<uint64_t>(1, std::min(*remaining, std::max<uint64_t>(1, base / 4)));
    if (software.measured != hardware.measured) {
      c.side = software.measured ? EncoderSide::kSoftware : EncoderSide::kHardware;
    } else {
      c.side = sooner(c.length, software, hardware);
    }
    return c;
  }
  c.length = std::max<uint64_t>(1, base);
  // While both sides have less than one chunk pending the hardware gets the next; so it also gets
  // the first chunk, unless the video is short enough for the branch above.
  if (software.pending < base && hardware.pending < base) {
    c.side = EncoderSide::kHardware;
  } else {
    c.side = sooner(c.length, software, hardware);
  }
  return c;
}

Chunk planned_chunk(const plan::HybridPlan& plan, uint64_t next_frame, bool help,
                    uint64_t help_chunk_frames, uint64_t queue_frames, uint64_t queued_software,
                    uint64_t queued_hardware) {
  Chunk c;
  const auto& sides = plan.sides;
  // Frames past the end of the plan go to the software one by one.
  if (next_frame >= sides.size()) {
    c.side = EncoderSide::kSoftware;
    c.length = 1;
  } else {
    c.side = sides[next_frame];
    uint64_t end = next_frame;
    while (end < sides.size() && sides[end] == c.side) ++end;
    c.length = end - next_frame;
  }
  if (help) {
    // Shorter chunks let the queues be looked at again before a long planned stretch is over.
    c.length = std::min(c.length, std::max<uint64_t>(1, help_chunk_frames));
    const uint64_t mine = c.side == EncoderSide::kHardware ? queued_hardware : queued_software;
    const uint64_t theirs = c.side == EncoderSide::kHardware ? queued_software : queued_hardware;
    // Moves the chunk only when its own queue is at least three quarters full and the other at
    // most one quarter: with 86 queue frames, from 65 on this side and up to 21 on the other. The
    // plan itself is not changed, so the next chunk starts from its planned side again.
    if (mine * 4 >= queue_frames * 3 && theirs * 4 <= queue_frames) c.side = other(c.side);
  }
  return c;
}

Status HybridEncoder::make(config::EncoderConfig c, mp4::File file,
                           std::optional<uint64_t> total_frames, std::span<const uint8_t> motion,
                           bool help, const hardware_session::SessionFactory& sessions,
                           std::unique_ptr<HybridEncoder>* out) {
  // 1-2. The hardware session with its probe.
  hardware_session::Started hw;
  if (Status s = hardware_session::start(c, sessions, &hw); !s.ok()) return s;
  // 3. The software encoder, under parameter-set id 1 beside the hardware's.
  c.param_set_id = 1;
  std::unique_ptr<encoder::Encoder> sw;
  if (Status s = encoder::Encoder::make(c, &sw); !s.ok()) return s;
  // 4. The MP4 writer.
  mp4::Mp4Writer writer;
  if (Status s = mp4::Mp4Writer::make(std::move(file), static_cast<uint32_t>(c.width),
                                      static_cast<uint32_t>(c.height), sw->params().fps_num,
                                      sw->params().fps_den, &writer);
      !s.ok()) {
    return s;
  }
  // 5. Both sides' parameter sets in the one sample entry.
  std::vector<uint8_t> sets;
  headers::write_sps(sets, sw->params());
  headers::write_pps(sets, sw->params());
  for (const std::vector<uint8_t>* nal : {&hw.parameter_sets.first, &hw.parameter_sets.second}) {
    // The hardware's sets come without a start code, so each gets one here.
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), nal->begin(), nal->end());
  }
  if (Status s = writer.add_parameter_sets(sets); !s.ok()) return s;

  std::unique_ptr<HybridEncoder> h(new HybridEncoder());
  h->total_frames_ = total_frames;
  h->width_ = c.width;
  h->height_ = c.height;
  h->help_ = help;
  h->muxer_end_ = std::make_shared<MuxerEnd>();
  h->muxer_end_->writer.emplace(std::move(writer));
  // 6. Sizes.
  const uint64_t fps = whole_fps(c);
  h->queue_frames_ = queue_frames_for(c.width, c.height);
  // At 60 frames per second and a queue of 86 the chunk is 86 rather than 120, and the help chunk
  // 60: a chunk is never longer than a side's queue size.
  h->chunk_frames_ = std::min(h->queue_frames_, 2 * fps);
  h->help_chunk_frames_ = std::min(h->queue_frames_, fps);
  // 7. The plan.
  if (!motion.empty()) {
    h->plan_ = plan::HybridPlan::from_motion(motion, h->help_chunk_frames_,
                                             hardware_share(c.width, c.height));
  }
  // 8-11. The event channel, both sides and the muxer. A thread the system will not start ends
  // the creation; the sides already running are stopped and joined with `h`.
  try {
    h->start_threads(std::move(sw), std::move(hw), c.width, c.height);
  } catch (const std::system_error& e) {
    return Error::invalid_argument(std::string("the hybrid encoder could not start a thread (") +
                                   e.what() + ")");
  }
  *out = std::move(h);
  return Status();
}

void HybridEncoder::start_threads(std::unique_ptr<encoder::Encoder> sw,
                                  hardware_session::Started hw, uint64_t width, uint64_t height) {
  // Unbounded, so neither push() nor a worker waits for the muxer; coded runs that are not yet
  // next in order stay in memory.
  auto [events, receiver] = make_channel<Event>();
  buffers_ = std::make_shared<InputBuffers>(packed_frame_bytes(width, height));
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  software_ = spawn_software(std::move(sw), width, height, queue_frames_, 800000000.0 / pixels,
                             events, stop_, buffers_);
  hardware_ = spawn_hardware(std::move(hw.encoder), std::move(hw.samples), width, height,
                             600000000.0 / pixels, queue_frames_, events, stop_, buffers_);
  // The thread shares ownership of the MuxerEnd and owns the receiver. Its results are read
  // without a lock, which is sound only after the thread has been joined, as finish() does.
  muxer_ = std::thread([end = muxer_end_, receiver = std::move(receiver)]() mutable {
    try {
      end->status = collect::run_muxer(*end->writer, receiver);
      if (!end->status.ok()) {
        // The file goes with the writer, and the senders learn that the muxer is gone.
        end->writer.reset();
        receiver.reset();
      }
    } catch (...) {
      // An exception that left the thread function would end the whole program, so it becomes a
      // flag that finish() reports.
      end->crashed = true;
      end->writer.reset();
      receiver.reset();
    }
  });
  // 12.
  events_ = std::move(events);
}

HybridEncoder::~HybridEncoder() {
  if (!finished_) stop_and_join();
}

void HybridEncoder::join(Side& side) {
  // Closing the input comes first, as it tells the worker that no more frames follow. The
  // joinable() test allows a second call, for a side that push() has already joined, and a side
  // whose thread never started.
  side.input.reset();
  if (side.thread.joinable()) side.thread.join();
}

void HybridEncoder::stop_and_join() {
  // Abandoned: the workers drop what is still queued, and the muxer, missing frames, drops the
  // file without writing its index.
  stop_->store(true);
  join(software_);
  join(hardware_);
  events_.reset();
  if (muxer_.joinable()) muxer_.join();
}

Status HybridEncoder::send(Event event) {
  // False means that the muxer has dropped its receiver after an error; finish() gives the actual
  // cause.
  if (!events_ || !events_.send(std::move(event))) {
    return Error::invalid_argument("the muxer stopped");
  }
  return Status();
}

Chunk HybridEncoder::next_chunk() {
  if (plan_) {
    // Relaxed reads are enough: the counters only steer the choice, and a slightly old value costs
    // balance, not correctness.
    return planned_chunk(*plan_, next_frame_, help_, help_chunk_frames_, queue_frames_,
                         software_.progress->queued.load(std::memory_order_relaxed),
                         hardware_.progress->queued.load(std::memory_order_relaxed));
  }
  auto load = [](const Progress& p) {
    return SideLoad{p.pending.load(std::memory_order_relaxed),
                    p.rate.load(std::memory_order_relaxed),
                    p.measured.load(std::memory_order_relaxed)};
  };
  std::optional<uint64_t> remaining;
  // Held at 0, since the unsigned difference would wrap once more frames come than were announced.
  if (total_frames_) remaining = *total_frames_ > next_frame_ ? *total_frames_ - next_frame_ : 0;
  return adaptive_chunk(chunk_frames_, remaining, load(*software_.progress),
                        load(*hardware_.progress));
}

Status HybridEncoder::push(const encoder::SourcePicture& frame) {
  if (finished_) return Error::invalid_argument("the encoder is already finished");
  if (chunk_left_ == 0) {
    const Chunk chunk = next_chunk();
    // A chunk for the same side just lengthens the current run and sends no event. On a change at
    // frame 60 of a run begun at 0, the muxer hears that run 0 closed with 60 frames and then that
    // run 60 opened. The first result can be ignored because a stopped muxer also fails the second
    // send.
    if (run_side_ != chunk.side) {
      if (run_side_) (void)send(Event::run_closed(run_first_, next_frame_ - run_first_));
      // The software side learns at once that its run is whole (without waiting for room in
      // its queue), so that it codes the run's last frames instead of holding them.
      if (run_side_ == EncoderSide::kSoftware && software_.input) {
        (void)software_.input.send_now(Input::run_end());
      }
      // Must be sent before the run's first frame is queued: run_muxer() rejects a sample without
      // a run to hold it, and could put one into the preceding run.
      if (Status s = send(Event::run_opened(next_frame_)); !s.ok()) return s;
      run_side_ = chunk.side;
      run_first_ = next_frame_;
    }
    chunk_left_ = chunk.length;
  }
  const EncoderSide side_id = *run_side_;
  Side& side = side_of(side_id);
  // Packed planes: the worker gets the frame as one buffer.
  const uint64_t w = width_, hgt = height_, cw = w / 2, ch = hgt / 2;
  Input in;
  in.bytes = buffers_->take();
  uint8_t* d = in.bytes.data();
  // Writes Y, then U, then V without the padding of the strides, `d` moving on through all three.
  for (uint64_t r = 0; r < hgt; ++r, d += w) std::memcpy(d, frame.y + r * frame.y_stride, w);
  for (const uint8_t* plane : {frame.u, frame.v}) {
    for (uint64_t r = 0; r < ch; ++r, d += cw) std::memcpy(d, plane + r * frame.c_stride, cw);
  }
  in.frame = next_frame_;
  // True for the first frame of a run, not of each chunk.
  in.starts_run = next_frame_ == run_first_;
  // Counted before the send because the worker can have the frame before send() returns; a failed
  // send takes both counts back.
  side.progress->pending.fetch_add(1, std::memory_order_relaxed);
  side.progress->queued.fetch_add(1, std::memory_order_relaxed);
  if (!side.input || !side.input.send(std::move(in))) {
    side.progress->pending.fetch_sub(1, std::memory_order_relaxed);
    side.progress->queued.fetch_sub(1, std::memory_order_relaxed);
    // A closed queue means that the worker has stopped. Joining it makes its status readable; the
    // first failing push returns that status, later ones the general text below.
    const bool first_time = side.thread.joinable();
    join(side);
    if (first_time && (!side.end->status.ok())) return side.end->status;
    return Error::invalid_argument(std::string("the ") + side_text(side_id) + " encoder stopped");
  }
  // Reached only once the frame is queued, so a failed push does not use up a frame number.
  ++next_frame_;
  --chunk_left_;
  ++sent_frames_[static_cast<int>(side_id)];
  return Status();
}

Status HybridEncoder::finish(mp4::File* out) {
  if (finished_) return Error::invalid_argument("the encoder is already finished");
  // Set first, so that a failed finish cannot be repeated and the destructor does not join again.
  finished_ = true;
  if (run_side_) {
    (void)send(Event::run_closed(run_first_, next_frame_ - run_first_));
    run_side_.reset();
  }
  // The workers go first: they still send samples, and the muxer cannot end while their senders
  // live.
  join(software_);
  join(hardware_);
  std::optional<Status> encoder_error;
  for (const Side* side : {&software_, &hardware_}) {
    if (encoder_error) break;
    if (!side->end->status.ok()) {
      encoder_error = side->end->status;
    } else if (side->end->crashed) {
      encoder_error = Status(Error::invalid_argument("an encoder crashed"));
    }
  }
  events_.reset();
  muxer_.join();
  // An encoder's error comes before the muxer's status, because a side that stops early leaves
  // frames missing and the muxer's complaint is then only the consequence.
  if (muxer_end_->crashed) return Error::invalid_argument("the muxer crashed");
  if (encoder_error) return *encoder_error;
  if (!muxer_end_->status.ok()) return muxer_end_->status;
  // The writer is still there, as the muxer thread drops it only on an error or a crash, both
  // ruled out above.
  std::optional<mp4::Mp4Writer> writer = std::move(muxer_end_->writer);
  muxer_end_->writer.reset();
  return writer->finish(out);
}

}  // namespace video_encoder::hybrid
