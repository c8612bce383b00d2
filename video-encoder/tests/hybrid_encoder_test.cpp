// The hybrid muxer, the side workers and the hybrid encoder, with the scripted platform session
// in place of the hardware encoder (and libx264 where the streams must decode).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

#include <platform/media/ScriptedCompressionSession.h>

#include "hybrid/collect.h"
#include "hybrid/hybrid_encoder.h"
#include "hybrid/workers.h"
#include "test_util.h"
#include "video_encoder.h"

namespace video_encoder::hybrid {
namespace {

namespace media = platform::media;
using hardware_session::HardwareSample;

bool has_text(const std::vector<uint8_t>& data, const std::string& what) {
  return std::search(data.begin(), data.end(), what.begin(), what.end()) != data.end();
}

size_t thread_count() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

mp4::File create(const std::string& path) {
  return mp4::File(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// An access unit that names its frame: an IDR slice (or a P slice) whose payload is the frame
// number and a tag.
std::vector<uint8_t> unit_for(uint64_t frame, uint8_t tag, bool idr = true) {
  return {
      0,   0, 0, 1, static_cast<uint8_t>(idr ? 0x65 : 0x41), 0xee, tag, static_cast<uint8_t>(frame),
      0xee};
}

// Where the frames' units landed in the file, in file order.
std::vector<uint64_t> written_order(const std::string& path, uint8_t tag) {
  const auto bytes = test::read_file(path);
  std::vector<uint64_t> frames;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0xee && bytes[i + 1] == tag && bytes[i + 3] == 0xee) {
      frames.push_back(bytes[i + 2]);
    }
  }
  return frames;
}

struct MuxRun {
  Status status;
  std::vector<uint64_t> order;
};

MuxRun mux(const std::vector<Event>& events) {
  test::TempDir dir;
  const std::string path = dir.file("m.mp4");
  mp4::Mp4Writer writer;
  EXPECT_TRUE(mp4::Mp4Writer::make(create(path), 64, 48, 30, 1, &writer).ok());
  auto [sender, receiver] = make_channel<Event>();
  for (const Event& e : events) sender.send(e);
  sender.reset();
  MuxRun r;
  r.status = collect::run_muxer(writer, receiver);
  mp4::File file;
  if (r.status.ok()) {
    EXPECT_TRUE(writer.finish(&file).ok());
  }
  r.order = written_order(path, 0x5a);
  return r;
}

Event sample(uint64_t frame) { return Event::sample(unit_for(frame, 0x5a), frame); }

TEST(HybridMuxer, RunsInFrameOrder) {
  using E = Event;
  // Runs [0, 3) software, [3, 6) hardware, [6, 8) software; the hardware's run is done before
  // the software's first run, and a late software frame arrives after the third run opened.
  std::vector<Event> events = {E::run_opened(0), sample(0),           sample(2),
                               E::run_opened(3), sample(3),           sample(4),
                               sample(5),        E::run_closed(0, 3), E::run_opened(6),
                               sample(1),        E::run_closed(3, 3), sample(6)};
  events.push_back(E::run_closed(6, 2));
  events.push_back(sample(7));
  MuxRun r = mux(events);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // Within a run the arrival order (the coding order) is kept.
  EXPECT_EQ(r.order, (std::vector<uint64_t>{0, 2, 1, 3, 4, 5, 6, 7}));

  struct Row {
    const char* what;
    std::vector<Event> events;
    std::string error;  // empty: success
  };
  const Row rows[] = {
      {"a close before any sample only sets the count",
       {E::run_opened(0), E::run_closed(0, 2), sample(0), sample(1)},
       ""},
      {"no frame at all: the writer comes back", {}, ""},
      {"a close that never opened",
       {E::run_opened(0), E::run_closed(5, 1)},
       "a run closed that never opened"},
      {"a sample before every run", {E::run_opened(10), sample(5)}, "a sample came before its run"},
      {"the last run lacks a sample",
       {E::run_opened(0), sample(0), E::run_closed(0, 2)},
       "the encoders stopped with frames missing"},
      {"a run never closed",
       {E::run_opened(0), sample(0)},
       "the encoders stopped with frames missing"},
  };
  for (const Row& row : rows) {
    const MuxRun got = mux(row.events);
    EXPECT_EQ(got.status.ok() ? "" : got.status.message(), row.error) << row.what;
  }
}

TEST(HybridWorkers, NextInputCountsStalls) {
  Progress progress(1);
  std::atomic<bool> stop{false};
  auto [sender, receiver] = make_channel<Input>(4);
  progress.queued = 1;
  sender.send(Input{{1}, 0, true});
  // Taken without waiting: no stall.
  ASSERT_TRUE(next_input(progress, receiver, stop));
  EXPECT_EQ(progress.stalls, 0u);
  EXPECT_EQ(progress.queued, 0u);
  // An empty queue: one stall, then the frame that arrives.
  std::thread later([&, s = std::move(sender)]() mutable {
    progress.queued += 1;
    s.send(Input{{2}, 1, false});
  });
  const auto got = next_input(progress, receiver, stop);
  later.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->frame, 1u);
  EXPECT_LE(progress.stalls, 1u);
  // Closed and empty: none, without a stall.
  const uint64_t stalls = progress.stalls;
  EXPECT_FALSE(next_input(progress, receiver, stop));
  EXPECT_EQ(progress.stalls, stalls);
}

TEST(HybridWorkers, AccessUnitsFromHardwareSamples) {
  HardwareSample s;
  s.nal_units = {{0x65, 1, 2}, {}, {0x06, 3}};
  s.parameter_sets = {{0x67, 9}, {0x68, 8}};
  EXPECT_EQ(access_unit(s), (std::vector<uint8_t>{0, 0, 0, 1,    0x67, 9, 0, 0, 0, 1, 0x68, 8, 0,
                                                  0, 0, 1, 0x65, 1,    2, 0, 0, 0, 1, 0x06, 3}));
  s.parameter_sets = {{}, {}};
  s.nal_units = {{0x41, 7}};
  EXPECT_EQ(access_unit(s), (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 7}));
}

hardware_session::SessionFactory scripted(media::CompressionScript script) {
  return [script](const media::CompressionSessionSpec& spec,
                  media::CompressionSession::OutputCallback output, int32_t* status) {
    return media::ScriptedCompressionSession::create(spec, std::move(output), status, script,
                                                     nullptr);
  };
}

TEST(HybridWorkers, TheProbeIsNeverForwarded) {
  hardware_session::Started started;
  ASSERT_TRUE(
      hardware_session::start(config::EncoderConfig::make(64, 48), scripted({}), &started).ok());
  // The output thread reads a channel of the test's own: a probe and one frame.
  auto [samples_in, samples] = make_channel<HardwareSample>();
  auto [events, muxer] = make_channel<Event>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Side side =
      spawn_hardware(std::move(started.encoder), std::move(samples), 64, 48, 1, 8,
                     std::move(events), stop, std::make_shared<InputBuffers>(64 * 48 * 3 / 2));
  samples_in.send(HardwareSample{{{0x65, 1}}, std::nullopt, hardware_session::kProbeFrame});
  samples_in.send(HardwareSample{{{0x41, 2}}, std::nullopt, 4});
  samples_in.reset();
  side.input.reset();
  side.thread.join();
  EXPECT_TRUE(side.end->status.ok());
  std::vector<uint64_t> frames;
  while (auto e = muxer.recv()) frames.push_back(e->frame);
  EXPECT_EQ(frames, (std::vector<uint64_t>{4}));
}

TEST(HybridWorkers, SoftwareWorkerEndsWhenTheMuxerIsGone) {
  config::EncoderConfig c = config::EncoderConfig::make(64, 48);
  ASSERT_TRUE(c.apply_preset("ultrafast").ok());
  std::unique_ptr<encoder::Encoder> enc;
  ASSERT_TRUE(encoder::Encoder::make(c, &enc).ok());
  auto [events, muxer] = make_channel<Event>();
  muxer.reset();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Side side = spawn_software(std::move(enc), 64, 48, 8, 1, std::move(events), stop,
                             std::make_shared<InputBuffers>(64 * 48 * 3 / 2));
  const std::vector<uint8_t> frame(64 * 48 * 3 / 2, 100);
  // The encoder holds frames back; the flush at the latest sends, and fails.
  for (uint64_t f = 0; f < 3; ++f) side.input.send(Input{frame, f, f == 0});
  side.input.reset();
  side.thread.join();
  EXPECT_EQ(side.end->status.message(), "the muxer stopped");
}

// Each side hands a frame's buffer back once its encoder has copied the frame, and push() takes
// those again: an export keeps no more buffers than were out at once.
TEST(HybridWorkers, FrameBuffersAreUsedAgain) {
  const size_t bytes = 64 * 48 * 3 / 2;
  hardware_session::Started started;
  ASSERT_TRUE(
      hardware_session::start(config::EncoderConfig::make(64, 48), scripted({}), &started).ok());
  config::EncoderConfig c = config::EncoderConfig::make(64, 48);
  ASSERT_TRUE(c.apply_preset("ultrafast").ok());
  std::unique_ptr<encoder::Encoder> enc;
  ASSERT_TRUE(encoder::Encoder::make(c, &enc).ok());
  auto [events, muxer] = make_channel<Event>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto buffers = std::make_shared<InputBuffers>(bytes);
  Side sides[] = {spawn_software(std::move(enc), 64, 48, 8, 1, events, stop, buffers),
                  spawn_hardware(std::move(started.encoder), std::move(started.samples), 64, 48, 1,
                                 8, events, stop, buffers)};
  events.reset();
  // A buffer made anew is zeroed; one used again holds the frame it carried before.
  auto holdsAFrame = [](const std::vector<uint8_t>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 100; });
  };
  size_t made = 0;
  for (Side& side : sides) {
    for (uint64_t f = 0; f < 2; ++f) {
      Input in{buffers->take(), f, f == 0};
      made += !holdsAFrame(in.bytes);
      std::fill(in.bytes.begin(), in.bytes.end(), uint8_t{100});
      side.input.send(std::move(in));
    }
    side.input.reset();
    side.thread.join();
    EXPECT_TRUE(side.end->status.ok()) << side.end->status.message();
  }
  while (muxer.recv()) {
  }
  // Never more buffers were made than were out at once, two at most (a side may hand a frame's
  // buffer back before the next frame is taken, so that one buffer serves several frames), and
  // every one of them came back, and no other.
  EXPECT_LE(made, 2u);
  std::vector<std::vector<uint8_t>> kept(made);
  for (auto& buffer : kept) {
    buffer = buffers->take();
    EXPECT_TRUE(holdsAFrame(buffer));
  }
  EXPECT_FALSE(holdsAFrame(buffers->take()));
  buffers->give_back(std::vector<uint8_t>(bytes - 1));  // not a frame's size: not kept
  EXPECT_NE(buffers->take().size(), bytes - 1);
}

struct Frames {
  std::vector<uint8_t> y = std::vector<uint8_t>(64 * 48), c = std::vector<uint8_t>(32 * 24, 128);
  encoder::SourcePicture picture(uint64_t n) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i + 3 * n) % 200 + 16);
    return encoder::SourcePicture{y.data(), c.data(), c.data(), 64, 32};
  }
};

config::EncoderConfig hybrid_config() {
  config::EncoderConfig c = config::EncoderConfig::make(64, 48);
  c.fps_num = 4;  // chunks of 4 frames (8 without a plan)
  EXPECT_TRUE(c.apply_preset("veryfast").ok());
  c.full_range = 1;
  return c;
}

TEST(HybridEncoder, PlannedRunsGoToTheirSides) {
  test::TempDir dir;
  // 24 frames, chunks of 4: the busiest three of each group of four chunks go to the hardware.
  std::vector<uint8_t> motion(24, 10);
  for (int f = 4; f < 8; ++f) motion[f] = 1;
  std::unique_ptr<HybridEncoder> h;
  const Status made = HybridEncoder::make(hybrid_config(), create(dir.file("p.mp4")), 24, motion,
                                          false, scripted({}), &h);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(h->help_chunk_frames(), 4u);
  EXPECT_EQ(h->chunk_frames(), 8u);
  EXPECT_EQ(h->queue_frames(), 268435456u / 4608);
  ASSERT_TRUE(h->plan());
  Frames frames;
  for (uint64_t n = 0; n < 24; ++n) ASSERT_TRUE(h->push(frames.picture(n)).ok());
  // Chunks 0, 2 and 3 of the first group, both chunks of the last (round(4.5) - 3).
  EXPECT_EQ(h->hardware_frames(), 20u);
  EXPECT_EQ(h->software_frames(), 4u);
  mp4::File file;
  const Status done = h->finish(&file);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(h->finish(&file).message(), "the encoder is already finished");
  // Every frame is a sample (the scripted slices are not pictures a decoder takes).
  const std::string probe =
      test::run("ffprobe -v quiet -show_entries stream=nb_frames -of csv=p=0 " + dir.file("p.mp4"));
  EXPECT_EQ(probe, "24\n");
}

// The software encoder holds a run's last pictures for its lookahead; once the run has ended
// (the next frame went to the hardware) they are coded without waiting for the next software run
// or the finish.
TEST(HybridEncoder, ASoftwareRunIsCodedWholeOnceItEnds) {
  test::TempDir dir;
  // Chunks of 4: the still first chunk goes to the software, the other three to the hardware.
  std::vector<uint8_t> motion(16, 10);
  for (int f = 0; f < 4; ++f) motion[f] = 0;
  std::unique_ptr<HybridEncoder> h;
  ASSERT_TRUE(HybridEncoder::make(hybrid_config(), create(dir.file("r.mp4")), 16, motion, false,
                                  scripted({}), &h)
                  .ok());
  Frames frames;
  for (uint64_t n = 0; n < 5; ++n) ASSERT_TRUE(h->push(frames.picture(n)).ok());
  ASSERT_EQ(h->software_frames(), 4u);
  const Progress& software = h->progress(EncoderSide::kSoftware);
  for (int i = 0; i < 1000 && software.pending.load() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(software.pending.load(), 0u);
  EXPECT_EQ(software.queued.load(), 0u);
  for (uint64_t n = 5; n < 16; ++n) ASSERT_TRUE(h->push(frames.picture(n)).ok());
  mp4::File file;
  ASSERT_TRUE(h->finish(&file).ok());
  EXPECT_EQ(
      test::run("ffprobe -v quiet -show_entries stream=nb_frames -of csv=p=0 " + dir.file("r.mp4")),
      "16\n");
}

TEST(HybridEncoder, NoPushGivesAnEmptyFile) {
  test::TempDir dir;
  std::unique_ptr<HybridEncoder> h;
  ASSERT_TRUE(HybridEncoder::make(hybrid_config(), create(dir.file("e.mp4")), std::nullopt, {},
                                  true, scripted({}), &h)
                  .ok());
  mp4::File file;
  ASSERT_TRUE(h->finish(&file).ok());
  EXPECT_TRUE(has_text(test::read_file(dir.file("e.mp4")), "moov"));
}

TEST(HybridEncoder, AHardwareFailureStopsItsSide) {
  media::CompressionScript refuse, callback;
  refuse.refuseFrame = 3;  // the third exported frame (the probe is call 0)
  callback.failCallbackAt = 2;
  callback.callbackStatus = -9;
  struct Row {
    media::CompressionScript script;
    std::string error;
  };
  for (const Row& r : {Row{refuse, "the hardware encoder refused a frame (-12911)"},
                       Row{callback, "the hardware encoder failed (-9)"}}) {
    test::TempDir dir;
    std::unique_ptr<HybridEncoder> h;
    // No plan and no total: every chunk goes to the idle hardware.
    ASSERT_TRUE(HybridEncoder::make(hybrid_config(), create(dir.file("f.mp4")), std::nullopt, {},
                                    false, scripted(r.script), &h)
                    .ok());
    Frames frames;
    std::vector<std::string> errors;
    for (uint64_t n = 0; n < 20000 && errors.size() < 2; ++n) {
      const Status s = h->push(frames.picture(n));
      if (!s.ok()) errors.push_back(s.message());
      if (errors.empty() && n % 64 == 63) std::this_thread::yield();
    }
    ASSERT_EQ(errors.size(), 2u) << r.error;
    EXPECT_EQ(errors[0], r.error);
    EXPECT_EQ(errors[1], "the Hardware encoder stopped");
    mp4::File file;
    EXPECT_EQ(h->finish(&file).message(), r.error);
  }
}

TEST(HybridEncoder, CreationFailuresLeaveNothingRunning) {
  media::CompressionScript broken;
  broken.createStatus = -12908;
  const size_t before = thread_count();
  test::TempDir dir;
  std::unique_ptr<HybridEncoder> h;
  const Status s = HybridEncoder::make(hybrid_config(), create(dir.file("c.mp4")), 10, {}, false,
                                       scripted(broken), &h);
  EXPECT_EQ(s.message(), "the hardware encoder would not start (-12908)");
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(thread_count(), before);
}

// A write the file system refuses ends the muxer: the next run to open finds it gone, the
// software worker ends with the same text, and finish reports the first error it meets.
TEST(HybridEncoder, AFailedWriteStopsTheMuxer) {
  test::TempDir dir;
  const std::string path = dir.file("full.mp4");
  std::vector<uint8_t> motion(4000);
  for (size_t f = 0; f < motion.size(); ++f) motion[f] = static_cast<uint8_t>((f / 4) % 4 * 50);
  std::unique_ptr<HybridEncoder> h;
  ASSERT_TRUE(HybridEncoder::make(hybrid_config(), create(path), motion.size(), motion, false,
                                  scripted({}), &h)
                  .ok());
  // Writes beyond 64 KiB fail with EFBIG instead of raising SIGXFSZ.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Frames frames;
  std::string error;
  for (uint64_t n = 0; n < motion.size() && error.empty(); ++n) {
    if (Status s = h->push(frames.picture(n)); !s.ok()) error = s.message();
  }
  mp4::File file;
  const Status done = h->finish(&file);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, previous);
  // A muxer that lags behind the encoders can let every push through: then finish is the
  // first call to meet the stop, and when both sides had handed over all they coded before the
  // muxer stopped, it reports the muxer's own failed write.
  if (!error.empty()) {
    EXPECT_EQ(error, "the muxer stopped");
  }
  EXPECT_FALSE(done.ok());
  EXPECT_TRUE(done.message() == "the muxer stopped" || done.message() == "write: File too large")
      << done.message();
  EXPECT_FALSE(has_text(test::read_file(path), "moov"));
}

// Closing a hybrid handle that has not finished stops and joins its threads before it returns;
// the file is left without its index.
TEST(HybridEncoder, CloseJoinsTheThreads) {
  test::TempDir dir;
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  const size_t before = thread_count();
  char* error = nullptr;
  const std::string path = dir.file("closed.mp4");
  VideoEncoderHandle* h = video_encoder_open(path.c_str(), 64, 48, 30, 0, nullptr, 23, nullptr, 1,
                                             0, nullptr, 0, &error);
  ASSERT_NE(h, nullptr) << error;
  ASSERT_EQ(video_encoder_hardware_unavailable_reason(h), nullptr);
  Frames frames;
  for (uint64_t n = 0; n < 40; ++n) {
    const encoder::SourcePicture p = frames.picture(n);
    ASSERT_EQ(video_encoder_push_i420(h, p.y, 64, p.u, 32, p.v, 32, &error), 0);
  }
  EXPECT_GT(thread_count(), before);
  video_encoder_close(h);
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(has_text(test::read_file(path), "moov"));
}

// Through the C interface on libx264: both sides in one track that FFmpeg decodes, the avcC
// holding parameter-set ids 0 and 1 and the slices naming the side that coded them.
TEST(HybridEncoder, BothSidesDecodeAsOneTrack) {
  test::TempDir dir;
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  const std::string path = dir.file("both.mp4");
  // 48 frames at 12 per second, chunks of 12: chunk 1 is still, so the software gets it. At CRF
  // 18, so that every picture of this changing noise, B pictures too, lies well above the 20 dB
  // of its neighbours (at 23 the software side's B pictures come out at 22 dB).
  std::vector<uint8_t> motion(48, 50);
  for (int f = 12; f < 24; ++f) motion[f] = 0;
  char* error = nullptr;
  VideoEncoderHandle* h = video_encoder_open(path.c_str(), 64, 48, 12, 0, nullptr, 18, nullptr, 1,
                                             48, motion.data(), 0, &error);
  ASSERT_NE(h, nullptr) << error;
  Frames frames;
  for (uint64_t n = 0; n < 48; ++n) {
    const encoder::SourcePicture p = frames.picture(n);
    ASSERT_EQ(video_encoder_push_i420(h, p.y, 64, p.u, 32, p.v, 32, &error), 0) << error;
  }
  ASSERT_EQ(video_encoder_finish(h, &error), 0) << error;
  EXPECT_EQ(video_encoder_hardware_frame_count(h), 36u);
  video_encoder_close(h);
  EXPECT_EQ(test::run("ffmpeg -v error -xerror -i " + path + " -f null - && echo decoded"),
            "decoded\n");
  EXPECT_EQ(test::run("ffprobe -v error -count_frames -show_entries "
                      "stream=nb_read_frames,r_frame_rate -of csv=p=0 " +
                      path),
            "12/1,48\n");
  // The picture parameter set each frame's first slice names, in decoding order.
  const std::string trace =
      test::run("ffmpeg -v trace -i " + path +
                " -c:v copy -bsf:v trace_headers -f null - 2>&1 | "
                "grep -A2 'first_mb_in_slice .* = 0$' | grep -o 'pic_parameter_set_id .* = [0-9]*' "
                "| grep -o '[0-9]*$' | tr -d '\\n'");
  EXPECT_EQ(trace, std::string(12, '0') + std::string(12, '1') + std::string(24, '0'));
  // Every frame decodes to the picture pushed for it, whichever side coded it (a frame one
  // step off gives about 20 dB).
  const std::string raw = dir.file("both.yuv");
  test::run("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt yuv420p " + raw);
  const std::vector<uint8_t> decoded = test::read_file(raw);
  ASSERT_EQ(decoded.size(), 48u * 64 * 48 * 3 / 2);
  for (uint64_t n = 0; n < 48; ++n) {
    const encoder::SourcePicture p = frames.picture(n);
    double error = 0;
    for (size_t i = 0; i < 64 * 48; ++i) {
      const double d = double(decoded[n * 64 * 48 * 3 / 2 + i]) - double(p.y[i]);
      error += d * d;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * 64 * 48 / std::max(error, 1.0));
    EXPECT_GT(psnr, 25) << "frame " << n;
  }
}

}  // namespace
}  // namespace video_encoder::hybrid
