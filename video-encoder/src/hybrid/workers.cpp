#include "hybrid/workers.h"

#include <exception>
#include <utility>

#include "hybrid/plan.h"

namespace video_encoder::hybrid {

namespace {

// Runs a worker's body, keeping its result, and an escaped exception as a crash.
template <class Body>
std::thread start_worker(const std::shared_ptr<WorkerEnd>& end, Body body) {
  return std::thread([end, body = std::move(body)]() mutable {
    try {
      end->status = body();
    } catch (...) {
      end->crashed = true;
    }
  });
}

// A side without its thread yet: its queue (the receiving end in *queue), counters and result.
Side make_side(uint64_t queue_frames, double prior_rate, Receiver<Input>* queue) {
  Side side;
  auto [input, receiving] = make_channel<Input>(queue_frames);
  side.input = std::move(input);
  *queue = std::move(receiving);
  side.progress = std::make_shared<Progress>(prior_rate);
  side.end = std::make_shared<WorkerEnd>();
  return side;
}

// The planes of a packed frame.
struct Planes {
  const uint8_t *y, *u, *v;
};

Planes planes_of(const Input& in, uint64_t width, uint64_t height) {
  const size_t luma = width * height, chroma = (width / 2) * (height / 2);
  const uint8_t* base = in.bytes.data();
  return {base, base + luma, base + luma + chroma};
}

}  // namespace

std::optional<Input> next_input(Progress& progress, Receiver<Input>& queue,
                                const std::atomic<bool>& stop) {
  if (stop.load()) return std::nullopt;
  Input in;
  switch (queue.try_recv(&in)) {
    case Receiver<Input>::Poll::kItem:
      if (!in.ends_run) progress.queued.fetch_sub(1, std::memory_order_relaxed);
      return in;
    case Receiver<Input>::Poll::kClosed:
      return std::nullopt;
    case Receiver<Input>::Poll::kEmpty:
      break;
  }
  progress.stalls.fetch_add(1, std::memory_order_relaxed);
  std::optional<Input> got = queue.recv();
  if (!got || stop.load()) return std::nullopt;
  if (!got->ends_run) progress.queued.fetch_sub(1, std::memory_order_relaxed);
  return got;
}

std::vector<uint8_t> access_unit(const hardware_session::HardwareSample& sample) {
  std::vector<uint8_t> out;
  auto unit = [&](const std::vector<uint8_t>& nal) {
    if (nal.empty()) return;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  };
  if (sample.parameter_sets) {
    unit(sample.parameter_sets->first);
    unit(sample.parameter_sets->second);
  }
  for (const auto& nal : sample.nal_units) unit(nal);
  return out;
}

Side spawn_software(std::unique_ptr<encoder::Encoder> encoder, uint64_t width, uint64_t height,
                    uint64_t queue_frames, double prior_rate, Sender<Event> events, StopFlag stop,
                    std::shared_ptr<InputBuffers> buffers) {
  Receiver<Input> queue;
  Side side = make_side(queue_frames, prior_rate, &queue);
  side.thread = start_worker(
      side.end, [encoder = std::move(encoder), queue = std::move(queue), events = std::move(events),
                 progress = side.progress, stop = std::move(stop), buffers = std::move(buffers),
                 width, height]() mutable {
        RateMeter meter(progress);
        // The encoder numbers its pictures from 0 in the order given: the frame of picture n.
        std::vector<uint64_t> frames;
        std::vector<encoder::Packet> packets;
        auto forward = [&]() -> Status {
          for (encoder::Packet& p : packets) {
            meter.sample_out();
            if (!events.send(Event::sample(std::move(p.data), frames.at(p.index)))) {
              return Error::invalid_argument("the muxer stopped");
            }
          }
          packets.clear();
          return Status();
        };
        while (std::optional<Input> in = next_input(*progress, queue, *stop)) {
          if (in->ends_run) {
            // The encoder would hold the run's last pictures for its lookahead until the next
            // software run came, while the muxer waits for them and this side has nothing else
            // to do: they are coded now, and a new run starts with a keyframe anyway.
            encoder->dispatch(true, &packets);
            while (encoder->in_flight_count() > 0) packets.push_back(encoder->collect_one());
            if (Status s = forward(); !s.ok()) return s;
            continue;
          }
          frames.push_back(in->frame);
          const Planes pl = planes_of(*in, width, height);
          const encoder::SourcePicture picture{pl.y, pl.u, pl.v, width, width / 2};
          if (Status s = encoder->encode_picture(picture, in->starts_run, &packets); !s.ok()) {
            return s;
          }
          buffers->give_back(std::move(in->bytes));  // the encoder has its own copy
          if (Status s = forward(); !s.ok()) return s;
        }
        if (stop->load()) return Status();
        encoder->dispatch(true, &packets);
        while (encoder->in_flight_count() > 0) packets.push_back(encoder->collect_one());
        return forward();
      });
  return side;
}

Side spawn_hardware(std::unique_ptr<hardware_session::HardwareEncoder> encoder,
                    Receiver<hardware_session::HardwareSample> samples, uint64_t width,
                    uint64_t height, double prior_rate, uint64_t queue_frames, Sender<Event> events,
                    StopFlag stop, std::shared_ptr<InputBuffers> buffers) {
  Receiver<Input> queue;
  Side side = make_side(queue_frames, prior_rate, &queue);
  side.thread = start_worker(
      side.end, [encoder = std::move(encoder), samples = std::move(samples),
                 queue = std::move(queue), events = std::move(events), progress = side.progress,
                 stop = std::move(stop), buffers = std::move(buffers), width, height]() mutable {
        // The output thread ends when the sample channel closes, that is once the encoder
        // below has been released.
        std::thread output(
            [samples = std::move(samples), events = std::move(events), progress]() mutable {
              RateMeter meter(progress);
              while (std::optional<hardware_session::HardwareSample> s = samples.recv()) {
                if (s->frame == hardware_session::kProbeFrame) continue;
                std::vector<uint8_t> bytes = access_unit(*s);
                meter.sample_out();
                if (!events.send(Event::sample(std::move(bytes), s->frame))) return;
              }
            });
        Status result;
        while (std::optional<Input> in = next_input(*progress, queue, *stop)) {
          if (in->ends_run) continue;  // the session hands every frame out as it codes it
          const Planes pl = planes_of(*in, width, height);
          result = encoder->encode(pl.y, pl.u, pl.v, width, width / 2, in->frame, in->starts_run);
          if (!result.ok()) break;
          buffers->give_back(std::move(in->bytes));  // copied into the session's buffer
        }
        if (result.ok() && !stop->load()) result = encoder->finish();
        // Ends the session; the sample channel closes with it.
        encoder.reset();
        // The queue goes before the join, so that a push to this side finds it closed.
        queue.reset();
        output.join();
        return result;
      });
  return side;
}

}  // namespace video_encoder::hybrid
