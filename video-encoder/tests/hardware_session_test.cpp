// The hardware encoder session on the scripted platform session and on libx264: rate mapping,
// start failures, the in-flight limit, callback failures and the splitting of samples.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <platform/media/ScriptedCompressionSession.h>

#include "hybrid/hardware_session.h"

namespace video_encoder::hybrid::hardware_session {
namespace {

namespace media = platform::media;

// Builds a factory that plays a script in place of the platform encoder. Both arguments are
// captured by value, so the factory keeps its own copy of the script and shares ownership of the
// state. A test that wants to read the submissions, quality or bit rate, or to release held
// outputs, passes a state and keeps its own pointer; the others leave it null.
SessionFactory scripted(media::CompressionScript script,
                        std::shared_ptr<media::CompressionScriptState> state = nullptr) {
  return [script, state](const media::CompressionSessionSpec& spec,
                         media::CompressionSession::OutputCallback output, int32_t* status) {
    return media::ScriptedCompressionSession::create(spec, std::move(output), status, script,
                                                     state);
  };
}

// The 64x48 size fixes the buffers used below: a luma plane of 64 * 48 bytes with stride 64 and
// chroma planes of 32 * 24 with stride 32. Change them together.
config::EncoderConfig small_config() {
  config::EncoderConfig c = config::EncoderConfig::make(64, 48);
  c.fps_num = 30;
  c.full_range = 1;
  return c;
}

TEST(HardwareRate, RateFactorToQualityAndBitRate) {
  struct Row {
    float crf, quality;
  };
  // The expected qualities lie on straight segments with a ceiling and a floor. From 18 to 23 each
  // step costs 0.021, so 20 gives 0.70 - 2 * 0.021 = 0.658. From 34 to 42 a step costs 0.0225,
  // which would take 50 below zero, so the floor of 0.05 shows there.
  for (const Row& r :
       {Row{0, 0.95f}, Row{10, 0.86f}, Row{14, 0.78f}, Row{18, 0.70f}, Row{20, 0.658f},
        Row{23, 0.595f}, Row{25, 0.549f}, Row{28, 0.48f}, Row{30, 0.43f}, Row{34, 0.33f},
        Row{40, 0.195f}, Row{42, 0.15f}, Row{45, 0.0825f}, Row{50, 0.05f}}) {
    EXPECT_NEAR(quality_for_rate_factor(r.crf), r.quality, 1e-5) << r.crf;
  }
  EXPECT_EQ(bits_per_second(5000), 5000000u);
  // 4294968 is the smallest kbit/s value whose product with 1000 no longer fits 32 unsigned bits
  // (4294968000 against 4294967295), so the result must saturate and not wrap to a tiny rate.
  EXPECT_EQ(bits_per_second(4294968), 4294967295u);
  // The session gets the quality, or the bit rate saturated to a signed 32-bit number.
  for (uint32_t kbps : {0u, 5000u, 3000000u}) {
    auto state = std::make_shared<media::CompressionScriptState>();
    config::EncoderConfig c = small_config();
    // Zero stands for the constant quality case in this loop; the other two values select the bit
    // rate mode.
    if (kbps == 0) {
      c.rate_control.crf = 23;
    } else {
      c.rate_control.mode = config::RateControl::Mode::kBitrate;
      c.rate_control.bitrate_kbps = kbps;
    }
    Started started;
    ASSERT_TRUE(start(c, scripted({}, state), &started).ok());
    if (kbps == 0) {
      EXPECT_NEAR(state->quality(), 0.595f, 1e-6);
    }
    if (kbps == 5000) {
      EXPECT_EQ(state->averageBitRate(), 5000000);
    }
    // 3000000 kbit/s is 3000000000 bits per second, which fits an unsigned 32-bit number but not a
    // signed one, so this row reaches the second clamp and not the one in bits_per_second.
    if (kbps == 3000000) {
      EXPECT_EQ(state->averageBitRate(), 2147483647);
    }
  }
}

// Each script breaks one stage of the start. Whatever the stage, the start must return its own
// text, with the status in brackets where there is one, and leave the encoder pointer null.
TEST(HardwareStart, FailureTexts) {
  media::CompressionScript create, rate, prepare, pool, swallow, no_sets, refuse, callback;
  create.createStatus = -12908;
  rate.rateControlStatus = -12900;
  prepare.prepareStatus = -12905;
  pool.noPool = true;
  swallow.swallowFirst = true;
  no_sets.firstWithoutParameterSets = true;
  // Submissions count from 0 and the start submits a probe frame first, so index 0 here and in
  // failCallbackAt below hits the probe and makes the start itself fail.
  refuse.refuseFrame = 0;
  refuse.refuseStatus = -7;
  callback.failCallbackAt = 0;
  callback.callbackStatus = -3;
  struct Row {
    media::CompressionScript script;
    std::string text;
  };
  const Row rows[] = {
      {create, "the hardware encoder would not start (-12908)"},
      {rate, "the hardware encoder refused its rate control (-12900)"},
      {prepare, "the hardware encoder would not prepare (-12905)"},
      {pool, "the hardware encoder has no picture buffers"},
      {swallow, "the hardware encoder gave no probe sample"},
      {no_sets, "the hardware encoder gave no parameter sets"},
      {refuse, "the hardware encoder refused a frame (-7)"},
      {callback, "the hardware encoder failed (-3)"},
  };
  for (const Row& r : rows) {
    Started started;
    const Status s = start(small_config(), scripted(r.script), &started);
    EXPECT_FALSE(s.ok()) << r.text;
    EXPECT_EQ(s.message(), r.text);
    EXPECT_EQ(started.encoder, nullptr);
  }
  // A factory that gives no session and no status still names a status.
  Started started;
  // The factory argument itself is nullptr here, and the message equals that of the first row.
  const Status s = start(small_config(), nullptr, &started);
  EXPECT_EQ(s.message(), "the hardware encoder would not start (-12908)");
}

// Checks the back-pressure of encode: with kMaxInFlight frames pending, the next call blocks until
// an output callback frees a slot.
TEST(HardwareSession, SeventeenthFrameWaitsForTheCallback) {
  media::CompressionScript script;
  script.holdOutputs = true;
  auto state = std::make_shared<media::CompressionScriptState>();
  // Granted before the start, because outputs are held from the first submission on and the start
  // takes the probe's sample before it returns.
  state->release(1);  // the probe
  Started started;
  ASSERT_TRUE(start(small_config(), scripted(script, state), &started).ok());
  HardwareEncoder& enc = *started.encoder;
  const std::vector<uint8_t> y(64 * 48, 16), c(32 * 24, 128);
  for (uint64_t f = 0; f < kMaxInFlight; ++f) {
    ASSERT_TRUE(enc.encode(y.data(), c.data(), c.data(), 64, 32, f, f == 0).ok());
  }
  // The probe is not counted any more, as its callback has already run.
  EXPECT_EQ(enc.in_flight(), 16u);
  // The async policy gives the blocking call its own thread. A deferred call would run only inside
  // get(), and wait_for would then report deferred instead of timeout.
  auto seventeenth = std::async(std::launch::async, [&] {
    return enc.encode(y.data(), c.data(), c.data(), 64, 32, 16, false);
  });
  // Held: the session has 17 submissions (probe and 16) and nothing more gets in.
  EXPECT_EQ(seventeenth.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(state->submitted(), 17u);
  state->release(1);
  EXPECT_TRUE(seventeenth.get().ok());
  EXPECT_EQ(state->submitted(), 18u);
  // More than the outputs still pending, so finish has nothing held back to wait for. It has to
  // come before finish, which returns only once the pending frames are done.
  state->release(100);
  EXPECT_TRUE(enc.finish().ok());
  EXPECT_EQ(enc.in_flight(), 0u);
  // Every frame came out in order, the probe first; only the first frame is an IDR with sets.
  std::vector<uint64_t> frames;
  HardwareSample s;
  while (started.samples.try_recv(&s) == Receiver<HardwareSample>::Poll::kItem) {
    frames.push_back(s.frame);
    EXPECT_EQ(s.parameter_sets.has_value(), s.frame == 0) << s.frame;
  }
  ASSERT_EQ(frames.size(), 17u);  // the probe was taken by the start
  for (uint64_t f = 0; f < 17; ++f) EXPECT_EQ(frames[f], f);
}

TEST(HardwareSession, CallbackFailureFailsTheNextCall) {
  media::CompressionScript script;
  // Index 0 is the probe and index 1 is frame 0, so index 2 is frame 1. Its encode call still
  // succeeds, because the failure is reported through the callback.
  script.failCallbackAt = 2;  // the second exported frame
  script.callbackStatus = 0;  // a frame without a sample
  Started started;
  ASSERT_TRUE(start(small_config(), scripted(script), &started).ok());
  const std::vector<uint8_t> y(64 * 48, 16), c(32 * 24, 128);
  ASSERT_TRUE(started.encoder->encode(y.data(), c.data(), c.data(), 64, 32, 0, true).ok());
  ASSERT_TRUE(started.encoder->encode(y.data(), c.data(), c.data(), 64, 32, 1, false).ok());
  // A status of 0 without a sample counts as a failure too, and the text carries that 0. The next
  // check shows that finish does not clear the error: later encode calls keep returning it.
  EXPECT_EQ(started.encoder->finish().message(), "the hardware encoder failed (0)");
  EXPECT_EQ(started.encoder->encode(y.data(), c.data(), c.data(), 64, 32, 2, false).message(),
            "the hardware encoder failed (0)");
}

// Calls on_sample directly on a hand-made Shared, without a session. Sample data is a run of
// units, each behind a 4-byte big-endian length: {0, 0, 0, 2, 0x65, 9} is the one unit {0x65, 9}.
TEST(HardwareSession, SamplesSplitIntoUnits) {
  const std::vector<uint8_t> sps = {0x67, 1, 2, 3}, pps = {0x68, 4};
  struct Row {
    const char* what;
    std::vector<uint8_t> data;  // length-prefixed
    bool sets_known;
    std::vector<std::vector<uint8_t>> units;
    bool with_sets;
  };
  // Sets are passed on only when they are known and a unit is an IDR slice (0x65 & 0x1f is 5). In
  // the overrun row the second length says 9 with 2 bytes left, so that unit is dropped and the
  // one before it kept.
  const Row rows[] = {
      {"an IDR with the sets known",
       {0, 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x06},
       true,
       {{0x65, 9}, {0x06}},
       true},
      {"an IDR before the sets are known", {0, 0, 0, 2, 0x65, 9}, false, {{0x65, 9}}, false},
      {"no IDR: no sets", {0, 0, 0, 2, 0x41, 9}, true, {{0x41, 9}}, false},
      {"a last length beyond the end", {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 1, 2}, true, {{0x41}}, false},
      {"an empty unit", {0, 0, 0, 0, 0, 0, 0, 1, 0x41}, true, {{}, {0x41}}, false},
  };
  for (const Row& r : rows) {
    Shared shared;
    auto [sender, receiver] = make_channel<HardwareSample>();
    shared.sender = std::move(sender);
    // Stands for the submission this callback answers; on_sample must count it back down to 0.
    shared.in_flight = 1;
    const std::vector<uint8_t> none;
    const media::SampleBuffer sample = media::makeCompressedH264Sample(
        r.data, r.sets_known ? sps : none, r.sets_known ? pps : none, 64, 48,
        media::MediaTime(0, 30), media::MediaTime(1, 30), true);
    on_sample(shared, 7, 0, &sample);
    EXPECT_EQ(shared.in_flight, 0u);
    HardwareSample got;
    ASSERT_EQ(receiver.try_recv(&got), Receiver<HardwareSample>::Poll::kItem) << r.what;
    EXPECT_EQ(got.frame, 7u);
    EXPECT_EQ(got.nal_units, r.units) << r.what;
    EXPECT_EQ(got.parameter_sets.has_value(), r.with_sets) << r.what;
    if (r.with_sets) {
      EXPECT_EQ(*got.parameter_sets, ParameterSets(sps, pps));
    }
  }
  // A failure or a missing sample is recorded, in order, and nothing is sent.
  Shared shared;
  auto [sender, receiver] = make_channel<HardwareSample>();
  shared.sender = std::move(sender);
  on_sample(shared, 1, -5, nullptr);
  on_sample(shared, 2, 0, nullptr);
  EXPECT_EQ(shared.errors, (std::vector<int32_t>{-5, 0}));
  HardwareSample got;
  EXPECT_EQ(receiver.try_recv(&got), Receiver<HardwareSample>::Poll::kEmpty);
}

TEST(HardwareSession, X264StartsWithParameterSetZero) {
  Started started;
  const Status s = start(small_config(), default_sessions(), &started);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_FALSE(started.parameter_sets.first.empty());
  EXPECT_EQ(started.parameter_sets.first[0] & 0x1f, 7);
  EXPECT_EQ(started.parameter_sets.second[0] & 0x1f, 8);
  // seq_parameter_set_id ue(v) right after profile, constraints and level: "1" is id 0.
  EXPECT_EQ(started.parameter_sets.first[4] & 0x80, 0x80);
  const std::vector<uint8_t> y(64 * 48, 16), c(32 * 24, 128);
  // Keyframes are requested for frames 0 and 3 only. Frame 5 below is sent without a request, so
  // its IDR comes from the finish before it.
  for (uint64_t f = 0; f < 5; ++f) {
    ASSERT_TRUE(
        started.encoder->encode(y.data(), c.data(), c.data(), 64, 32, f, f == 0 || f == 3).ok());
  }
  ASSERT_TRUE(started.encoder->finish().ok());
  // Completing frames does not end the session: more frames are still taken, the first of them
  // coded as a keyframe (libx264 hands its last pictures out only at its end of stream).
  ASSERT_TRUE(started.encoder->encode(y.data(), c.data(), c.data(), 64, 32, 5, false).ok());
  ASSERT_TRUE(started.encoder->finish().ok());
  std::vector<uint64_t> idr_frames, frames;
  HardwareSample sample;
  while (started.samples.try_recv(&sample) == Receiver<HardwareSample>::Poll::kItem) {
    frames.push_back(sample.frame);
    for (const auto& unit : sample.nal_units) {
      // Units may be empty, hence the check before reading the type. The break lists a frame once
      // even if its picture has several IDR slices.
      if (!unit.empty() && (unit[0] & 0x1f) == 5) {
        idr_frames.push_back(sample.frame);
        break;
      }
    }
  }
  EXPECT_EQ(frames, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(idr_frames, (std::vector<uint64_t>{0, 3, 5}));
}

}  // namespace
}  // namespace video_encoder::hybrid::hardware_session
