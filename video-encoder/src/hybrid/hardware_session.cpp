// The only part of the encoder library that reaches the platform's encoder.
#include "hybrid/hardware_session.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <platform/media/X264CompressionSession.h>

extern "C" {
#include <libavcodec/packet.h>
}

namespace video_encoder::hybrid::hardware_session {

namespace media = platform::media;

namespace {

// Frames coded per second, as a whole number (30000/1001 counts as 29).
uint32_t whole_fps(const config::EncoderConfig& c) {
  // A zero denominator counts as 1 and rates below one frame per second become 1, so the time
  // scale made from this is never 0.
  return std::max<uint32_t>(1, c.fps_num / std::max<uint32_t>(1, c.fps_den));
}

Status failure(const char* what, int32_t status) {
  return Error::invalid_argument(std::string(what) + " (" + std::to_string(status) + ")");
}

}  // namespace

SessionFactory default_sessions() {
  return [](const media::CompressionSessionSpec& spec,
            media::CompressionSession::OutputCallback output, int32_t* status) {
    return media::X264CompressionSession::create(spec, std::move(output), status);
  };
}

float quality_for_rate_factor(float c) {
  struct Segment {
    float x0, y0, x1, y1;
  };
  // Neighbouring segments share their end points, so the quality has no jumps where the choice
  // below changes segment.
  static constexpr Segment kSegments[] = {{14, 0.78f, 18, 0.70f},
                                          {18, 0.70f, 23, 0.595f},
                                          {23, 0.595f, 28, 0.48f},
                                          {28, 0.48f, 34, 0.33f},
                                          {34, 0.33f, 42, 0.15f}};
  const Segment& s = c <= 18   ? kSegments[0]
                     : c <= 23 ? kSegments[1]
                     : c <= 28 ? kSegments[2]
                     : c <= 34 ? kSegments[3]
                               : kSegments[4];
  // A factor of 20.5 lies halfway through the second segment: 0.70 - 0.105 * 0.5 = 0.6475. Outside
  // the table the end segments run on: 10 gives 0.86, while 0 would give 1.06 and is cut to 0.95,
  // and 50 would give -0.03 and is raised to 0.05.
  float q = s.y0 + (s.y1 - s.y0) * (c - s.x0) / (s.x1 - s.x0);
  q = std::max(q, 0.05f);
  if (q > 0.95f) q = 0.95f;
  return q;
}

uint32_t bits_per_second(uint32_t kbps) {
  // Multiplied in 64 bits, since 32 would wrap: 4294967 kbit/s still fits, 4294968 is already
  // capped.
  const uint64_t bits = static_cast<uint64_t>(kbps) * 1000;
  return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

void on_sample(Shared& shared, uint64_t frame, int32_t status, const media::SampleBuffer* sample) {
  {
    // The slot is given back before the result is looked at, so that a failed frame also wakes an
    // encode() that waits for room. The test for 0 keeps the unsigned count from wrapping.
    std::lock_guard lock(shared.in_flight_mutex);
    if (shared.in_flight > 0) --shared.in_flight;
    shared.in_flight_changed.notify_all();
  }
  // A missing sample or packet is a failure even with status 0, so a recorded value can be 0;
  // recorded_failure() goes by the entry being there, not by its value.
  if (status != 0 || sample == nullptr || sample->packet() == nullptr) {
    std::lock_guard lock(shared.errors_mutex);
    shared.errors.push_back(status);
    return;
  }
  std::optional<ParameterSets> sets;
  {
    std::lock_guard lock(shared.parameter_sets_mutex);
    // The sets are taken once, from the first sample that has both; until then each further sample
    // tries again.
    if (!shared.parameter_sets && sample->formatDescription()) {
      const auto found = sample->formatDescription()->h264ParameterSets();
      if (found && found->size() >= 2)
        shared.parameter_sets = ParameterSets{(*found)[0], (*found)[1]};
    }
    sets = shared.parameter_sets;
  }
  const AVPacket* packet = sample->packet();
  const std::vector<uint8_t> bytes(packet->data, packet->data + packet->size);
  HardwareSample out;
  out.frame = frame;
  bool idr = false;
  // The packet is read as NAL units behind 4-byte big-endian lengths: 00 00 00 02 65 88 yields the
  // one unit 65 88, and 0x65 & 0x1f is 5, an IDR slice. `at` never passes the end, so the unsigned
  // subtraction cannot wrap.
  for (size_t at = 0; bytes.size() - at >= 4;) {
    const size_t n = (static_cast<size_t>(bytes[at]) << 24) |
                     (static_cast<size_t>(bytes[at + 1]) << 16) |
                     (static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    at += 4;
    // A length that runs past the packet ends the loop; the units found before it are still sent.
    if (n > bytes.size() - at) break;
    out.nal_units.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                               bytes.begin() + static_cast<ptrdiff_t>(at + n));
    if (n > 0 && (bytes[at] & 0x1f) == 5) idr = true;
    at += n;
  }
  if (idr && sets) out.parameter_sets = std::move(sets);
  // A Sender may be used by one thread at a time, hence the mutex. start() makes this channel
  // unbounded, so the callback does not wait for the reader here.
  std::lock_guard lock(shared.sender_mutex);
  shared.sender.send(std::move(out));
}

Status start(const config::EncoderConfig& c, const SessionFactory& sessions, Started* out) {
  // Rate control first: it decides nothing can start.
  const bool bitrate = c.rate_control.mode == config::RateControl::Mode::kBitrate;
  if (c.rate_control.mode != config::RateControl::Mode::kCrf && !bitrate) {
    return Error::invalid_argument("the hardware encoder has no constant quantiser");
  }
  // The constructor is private, so make_unique cannot reach it. From here on an early return
  // destroys `enc`, and its destructor winds down the session if there is one.
  std::unique_ptr<HardwareEncoder> enc(new HardwareEncoder());
  enc->shared_ = std::make_shared<Shared>();
  enc->width_ = c.width;
  enc->height_ = c.height;
  enc->fps_ = whole_fps(c);
  auto [sender, receiver] = make_channel<HardwareSample>();
  enc->shared_->sender = std::move(sender);

  media::CompressionSessionSpec spec;
  spec.width = static_cast<int>(c.width);
  spec.height = static_cast<int>(c.height);
  spec.fullRange = c.full_range != 0;
  // The callback's own reference keeps the shared state as long as the session may call it.
  std::shared_ptr<Shared> context = enc->shared_;
  int32_t status = 0;
  enc->session_ = sessions
                      ? sessions(
                            spec,
                            [context](uint64_t frame, int32_t st, const media::SampleBuffer* s) {
                              on_sample(*context, frame, st, s);
                            },
                            &status)
                      : nullptr;
  context.reset();
  if (!enc->session_) {
    // An empty factory, or one that fails without setting a status, leaves 0 here, which would
    // read as success in the text.
    return failure("the hardware encoder would not start",
                   status != 0 ? status : media::kCompressionNoEncoder);
  }
  media::CompressionSession& session = *enc->session_;
  // These settings are wishes: an encoder that cannot honour one still encodes.
  (void)session.setRealTime(true);
  (void)session.setProfileHighAutoLevel();
  (void)session.setEntropyCabac();
  (void)session.setAllowFrameReordering(false);
  // Keyframes come at the start of every run instead.
  (void)session.setMaxKeyFrameInterval(1000000);
  (void)session.setExpectedFrameRate(
      static_cast<int32_t>(std::min<uint32_t>(enc->fps_, INT32_MAX)));
  (void)session.setColorBt709();
  if (bitrate) {
    const uint32_t bits = bits_per_second(c.rate_control.bitrate_kbps);
    // The setter takes a signed value, so rates above 2147483647 bit/s are capped there.
    status = session.setAverageBitRate(static_cast<int32_t>(std::min<uint32_t>(bits, INT32_MAX)));
  } else {
    status =
        session.setQuality(std::clamp(quality_for_rate_factor(c.rate_control.crf), 0.0f, 1.0f));
  }
  // Unlike the settings above, the rate control must be accepted, as must prepare() after it.
  if (status != 0) return failure("the hardware encoder refused its rate control", status);
  if (status = session.prepare(); status != 0) {
    return failure("the hardware encoder would not prepare", status);
  }
  enc->pool_ = session.pixelBufferPool();
  if (!enc->pool_) return Error::invalid_argument("the hardware encoder has no picture buffers");

  // The probe: one mid-grey frame whose sample carries the parameter sets.
  const std::vector<uint8_t> grey(c.width * c.height, 128);
  // Asked for as a keyframe because on_sample() attaches the parameter sets only to a sample with
  // an IDR slice.
  if (Status s = enc->encode(grey.data(), grey.data(), grey.data(), c.width, c.width / 2,
                             kProbeFrame, true);
      !s.ok()) {
    return s;
  }
  if (Status s = enc->finish(); !s.ok()) return s;
  // Every callback has run once finish() returns: the probe's sample is there or never comes.
  HardwareSample probe;
  // recv() could wait forever here: `enc` still holds the sender, so a channel without a sample
  // would not count as closed.
  if (receiver.try_recv(&probe) != Receiver<HardwareSample>::Poll::kItem) {
    return Error::invalid_argument("the hardware encoder gave no probe sample");
  }
  if (!probe.parameter_sets) {
    return Error::invalid_argument("the hardware encoder gave no parameter sets");
  }
  // `out` is written only after the last check, so a failed start leaves it as it was.
  out->parameter_sets = std::move(*probe.parameter_sets);
  out->samples = std::move(receiver);
  out->encoder = std::move(enc);
  return Status();
}

HardwareEncoder::~HardwareEncoder() {
  // No session exists when start() gave up before or while making one.
  if (session_) {
    (void)session_->completeFrames();
    session_->invalidate();
    // The session's callback holds the other reference to the shared state; with both gone the
    // sample channel closes.
    session_.reset();
  }
  pool_.reset();
  shared_.reset();
}

Status HardwareEncoder::recorded_failure() const {
  std::lock_guard lock(shared_->errors_mutex);
  // Entries are not removed, so after one failure every later encode() and finish() reports that
  // same first status.
  if (shared_->errors.empty()) return Status();
  return failure("the hardware encoder failed", shared_->errors.front());
}

// For a frame that encode() counted in but could not submit. Without this, 16 such frames would
// leave the next encode() waiting for good.
void HardwareEncoder::take_slot_back() {
  std::lock_guard lock(shared_->in_flight_mutex);
  --shared_->in_flight;
  shared_->in_flight_changed.notify_all();
}

uint64_t HardwareEncoder::in_flight() const {
  std::lock_guard lock(shared_->in_flight_mutex);
  return shared_->in_flight;
}

Status HardwareEncoder::encode(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                               size_t y_stride, size_t c_stride, uint64_t frame, bool key_frame) {
  // Failures arrive through the callback, so the one reported here belongs to an earlier frame,
  // not to this one.
  if (Status s = recorded_failure(); !s.ok()) return s;
  {
    // The slot is taken before the frame is submitted, because the callback may count it out
    // before encodeFrame() returns. The lock ends with this block, since on_sample() takes the
    // same mutex.
    std::unique_lock lock(shared_->in_flight_mutex);
    shared_->in_flight_changed.wait(lock, [&] { return shared_->in_flight < kMaxInFlight; });
    ++shared_->in_flight;
  }
  std::shared_ptr<media::PixelBuffer> buffer = pool_->createPixelBuffer();
  if (!buffer) {
    take_slot_back();
    return failure("no picture buffer for the hardware encoder", media::kCompressionBadArgument);
  }
  uint8_t* luma = buffer->baseAddress(0);
  const size_t luma_row = static_cast<size_t>(buffer->bytesPerRow(0));
  // Copied row by row because the buffer's row length may differ from the caller's stride.
  for (uint64_t r = 0; r < height_; ++r) std::memcpy(luma + r * luma_row, y + r * y_stride, width_);
  uint8_t* chroma = buffer->baseAddress(1);
  const size_t chroma_row = static_cast<size_t>(buffer->bytesPerRow(1));
  // The two chroma planes are interleaved into one: U 1, 2 and V 7, 8 become 1, 7, 2, 8.
  for (uint64_t r = 0; r < height_ / 2; ++r) {
    uint8_t* d = chroma + r * chroma_row;
    const uint8_t* b = u + r * c_stride;
    const uint8_t* rr = v + r * c_stride;
    for (uint64_t k = 0; k < width_ / 2; ++k) {
      d[2 * k] = b[k];
      d[2 * k + 1] = rr[k];
    }
  }
  const auto fps = static_cast<int32_t>(std::min<uint32_t>(fps_, INT32_MAX));
  // Times count submissions, not frame numbers: the probe has 0, so the first real frame gets 1 /
  // fps. The count also moves on for a refused frame, so no time is used twice. HardwareSample
  // carries no time, only `frame`, so the rounded rate goes no further than the session.
  const media::MediaTime pts(static_cast<int64_t>(submitted_), fps);
  ++submitted_;
  const int32_t status =
      session_->encodeFrame(std::move(buffer), pts, media::MediaTime(1, fps), key_frame, frame);
  if (status != 0) {
    take_slot_back();
    return failure("the hardware encoder refused a frame", status);
  }
  return Status();
}

Status HardwareEncoder::finish() {
  (void)session_->completeFrames();
  // Read after completeFrames(), so that failures of the last frames are included.
  return recorded_failure();
}

}  // namespace video_encoder::hybrid::hardware_session
