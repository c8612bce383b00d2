#include <strovel/Session/SessionWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include <halvard/media/HLSPlaylist.h>
#include <halvard/media/VideoFile.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/SessionWriterError.h>
#include <strovel/Utilities/Globals.h>
#include <test_support/TempDir.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace media = platform::media;
using media::MediaTime;

constexpr double kStart = 100.0;

struct Harness {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  std::shared_ptr<Session> session;
  std::mutex partialsMutex;
  std::vector<SessionWriter::Output> partials;  // guarded by partialsMutex
  // Run with every partial result, as it is reported.
  std::function<void(const SessionWriter::Output&)> onPartial;
  std::unique_ptr<SessionWriter> writer;
  std::atomic<int> aborts = 0;

  // Without `reportsPartials` the writer is made as the older build makes it: no update
  // callback, the output known only at the completion.
  Harness(std::string id, AssetWriterSettings settings, bool segmented, bool unbounded,
          double from = kStart, double until = kStart + 3.0,
          std::shared_ptr<SessionMetadataWriter> metadataWriter = nullptr,
          bool reportsPartials = true) {
    Globals::setHandleRecorderAbortedRecording(
        [this](std::exception_ptr, RecorderAbortMode) { ++aborts; });
    session = std::make_shared<Session>(from, until);
    SessionWriter::UpdateMetadata update;
    if (reportsPartials) {
      update = [this](const SessionWriter::Output& o) {
        if (onPartial) onPartial(o);
        std::lock_guard lock(partialsMutex);
        partials.push_back(o);
      };
    }
    writer = std::make_unique<SessionWriter>(
        std::move(id), session, unbounded, true, std::move(settings), dir.path(), segmented,
        std::move(metadataWriter), testing::makeLogger(sink), std::move(update));
  }
  std::size_t partialCount() {
    std::lock_guard lock(partialsMutex);
    return partials.size();
  }
  ~Harness() {
    writer.reset();
    Globals::setHandleRecorderAbortedRecording(nullptr);
  }
  // Stands for the pace of a real capture, which is far slower than encoding these small
  // pictures: the next sample comes once the encoder queue has room.
  void pace() {
    for (int i = 0; i < 20000 && !writer->assetWriterInput().isReadyForMoreMediaData(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  void append(const media::SampleBuffer& sample, const MediaTime& time, bool paced = true) {
    if (paced) pace();
    writer->processSampleBuffer(sample, time);
  }
  // Frames at 30 fps from `from` to `to` seconds (capture times).
  void video(double from, double to, int* index, bool paced = true) {
    for (double t = from; t < to - 1e-9; t += 1.0 / 30) {
      append(testing::patternFrame(*index, t), MediaTime::fromSeconds(t, 1'000'000'000), paced);
      ++*index;
    }
  }
};

double number(const std::string& text) { return std::atof(text.c_str()); }

AssetWriterSettings h264() { return AssetWriterSettings::video("h264", 160, 96, {}, 30.0); }

class PlainVideoTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PlainVideoTest, CoversTheSession) {
  Harness h("display-0", AssetWriterSettings::video(GetParam(), 160, 96, {}, 30.0), false, false);
  int index = 0;
  // Frames from before the start to after the end: the writer keeps exactly the session.
  h.video(kStart - 0.5, kStart + 3.2, &index);
  SessionWriter::Output out = h.writer->completeRecording();
  const auto file = h.dir.path() / "display-0.mp4";
  EXPECT_EQ(out.outputURL, file);
  EXPECT_DOUBLE_EQ(out.startTime, kStart);
  ASSERT_TRUE(out.duration);
  EXPECT_NEAR(out.duration->seconds(), 3.0, 1e-9);
  ASSERT_EQ(h.partials.size(), 1u);
  EXPECT_FALSE(h.partials[0].duration);
  EXPECT_DOUBLE_EQ(h.partials[0].startTime, kStart);

  EXPECT_EQ(testing::decodeErrors(file), "");
  EXPECT_EQ(testing::probe(file, "stream=codec_name", "v:0"), GetParam());
  EXPECT_NEAR(number(testing::probe(file, "format=start_time")), 0.0, 1e-3);
  EXPECT_NEAR(number(testing::probe(file, "format=duration")), 3.0, 1.0 / 30);
  EXPECT_NEAR(testing::countFrames(file), 90, 1);
  EXPECT_EQ(h.writer->framesLost(), 0);
  EXPECT_EQ(h.sink->count("Appending second sample buffer"), 1u);
  EXPECT_EQ(h.aborts.load(), 0);
  // No temporary file is left beside the movie.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlainVideoTest, ::testing::Values("h264", "hevc"));

TEST(SessionWriterTest, PlainAudioIsAnM4AOfTheSessionLength) {
  Harness h("microphone-0", AssetWriterSettings::audio(48000, 2), false, true);
  // 10 ms buffers of a tone, from before the start until after the end.
  int64_t sample = 0;
  for (double t = kStart - 0.2; t < kStart + 3.1; t += 0.01) {
    h.append(testing::toneBuffer(sample, 480, t), MediaTime::fromSeconds(t, 48000));
    sample += 480;
  }
  SessionWriter::Output out = h.writer->completeRecording();
  const auto file = h.dir.path() / "microphone-0.m4a";
  EXPECT_EQ(out.outputURL, file);
  EXPECT_EQ(testing::decodeErrors(file), "");
  EXPECT_EQ(testing::probe(file, "stream=codec_name", "a:0"), "aac");
  EXPECT_NEAR(number(testing::probe(file, "format=duration")), 3.0, 0.03);
  EXPECT_EQ(h.writer->framesLost(), 0);
}

TEST(SessionWriterTest, SegmentedRecordingStaysReadableWhileItGrows) {
  Harness h("display-0", h264(), true, false, kStart, kStart + 5.0);
  const auto playlist = h.dir.path() / "display-0.m3u8";
  int index = 0;
  size_t listedBefore = 0;
  int publishedVersions = 0;
  for (double t = kStart - 0.3; t < kStart + 5.2; t += 1.0 / 30) {
    h.append(testing::patternFrame(index++, t), MediaTime::fromSeconds(t, 1'000'000'000));
    if (!std::filesystem::exists(playlist)) continue;
    // Every published version parses, and its listed segments decode.
    auto parsed = halvard::media::HLSPlaylist::read(playlist);
    if (parsed.segments.size() != listedBefore) {
      ++publishedVersions;
      listedBefore = parsed.segments.size();
      EXPECT_EQ(testing::decodeErrors(playlist), "") << "with " << listedBefore << " segments";
    }
  }
  SessionWriter::Output out = h.writer->completeRecording();
  EXPECT_EQ(out.outputURL, playlist);
  EXPECT_GE(publishedVersions, 1);

  auto parsed = halvard::media::HLSPlaylist::read(playlist);
  ASSERT_GE(parsed.segments.size(), 2u);
  double sum = 0;
  for (const auto& s : parsed.segments) {
    sum += s.statedDurationSeconds;
    EXPECT_LE(std::lround(s.statedDurationSeconds), 2);  // RFC 8216: rounds to <= target
  }
  EXPECT_NEAR(sum, 5.0, 1.0 / 30);
  EXPECT_EQ(testing::decodeErrors(playlist), "");
  EXPECT_NEAR(number(testing::probe(playlist, "format=start_time")), 0.0, 1e-3);
  EXPECT_NEAR(number(testing::probe(playlist, "format=duration")), 5.0, 1.0 / 30);

  // The media service's reader reads the recording back.
  auto video = halvard::media::VideoFile::open(playlist);
  auto times = video->readFrameTimes();
  ASSERT_FALSE(times.empty());
  EXPECT_NEAR(times.front().seconds(), 0.0, 1e-6);
  EXPECT_NEAR(static_cast<double>(times.size()), 150, 1);
  EXPECT_EQ(h.aborts.load(), 0);
}

// Key frame times of a file's video, in seconds, by ffprobe.
std::vector<double> keyFrameTimes(const std::filesystem::path& file) {
  std::string out = testing::run(
      "ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries frame=pts_time -of "
      "csv=p=0 " +
      testing::quote(file));
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  }
  return times;
}

// Every segment starts on a key frame made as soon as 2 s have passed, at any frame rate, and
// the encoder holds no picture back: a segment is on disk and listed as soon as the key frame
// after it has been captured (what a crash cannot take away). The configured key frame interval
// still caps the distance in frames.
TEST(SessionWriterTest, KeyFramesFollowTheSegmentClock) {
  struct Case {
    const char* name;
    double fps;
    std::optional<std::int64_t> maxKeyFrameInterval;
    double keyDistance;  // seconds, at most
  };
  const Case cases[] = {
      {"a still screen's one repeat a second", 1, std::nullopt, 2.0},
      {"a busy screen", 30, std::nullopt, 2.0},
      {"capped at 15 frames", 30, 15, 0.5},
  };
  constexpr double kLength = 9.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration::VideoCompressionSettings compression;
    compression.maxKeyFrameInterval = c.maxKeyFrameInterval;
    Harness h("display-0", AssetWriterSettings::video("h264", 160, 96, compression, c.fps), true,
              false, kStart, kStart + kLength);
    const auto playlist = h.dir.path() / "display-0.m3u8";
    auto listed = [&] {
      if (!std::filesystem::exists(playlist)) return size_t{0};
      return halvard::media::HLSPlaylist::read(playlist).segments.size();
    };
    int index = 0;
    // Up to the picture after the key frame at 4 s (the input holds one picture back until the
    // next one says how long it lasts): segments [0, 2) and [2, 4) are then out, and the
    // playlist is published with both.
    const double until = kStart + 4.0 + 2.0 / c.fps - 1e-6;
    for (double t = kStart; t < until; t += 1.0 / c.fps) {
      h.append(testing::patternFrame(index++, t, 160, 96, 1.0 / c.fps),
               MediaTime::fromSeconds(t, 1'000'000'000));
    }
    for (int i = 0; i < 2000 && listed() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(listed(), 2u);
    // What is published then is decoded later, from a copy: the input is live, and a pause in
    // its pictures longer than what is left of the fragment (under 2 s here) would be a still
    // screen, whose held picture is repeated at the fragment's end; a decode on a loaded
    // machine can take that long.
    testing::TempDir published;
    std::filesystem::copy(h.dir.path(), published.path(), std::filesystem::copy_options::recursive);
    for (double t = kStart + index / c.fps; t < kStart + kLength - 1e-9; t += 1.0 / c.fps) {
      h.append(testing::patternFrame(index++, t, 160, 96, 1.0 / c.fps),
               MediaTime::fromSeconds(t, 1'000'000'000));
    }
    h.writer->completeRecording();
    EXPECT_EQ(testing::decodeErrors(published.path() / "display-0.m3u8"), "");
    auto parsed = halvard::media::HLSPlaylist::read(playlist);
    ASSERT_EQ(parsed.segments.size(), 5u);
    for (size_t i = 0; i + 1 < parsed.segments.size(); ++i) {
      EXPECT_NEAR(parsed.segments[i].statedDurationSeconds, 2.0, 1e-3) << "segment " << i;
    }
    const auto keys = keyFrameTimes(playlist);
    ASSERT_FALSE(keys.empty());
    EXPECT_NEAR(keys.front(), 0.0, 1e-3);
    for (size_t i = 1; i < keys.size(); ++i) {
      EXPECT_LE(keys[i] - keys[i - 1], c.keyDistance + 1e-3) << "after " << keys[i - 1];
    }
    EXPECT_EQ(h.writer->framesLost(), 0);
  }
}

// A live recording converts captured BGRA pictures itself: the colours come back as they went
// in (BT.601, video range, as ffmpeg reads an untagged stream).
TEST(SessionWriterTest, CapturedColoursSurviveTheRecording) {
  struct Colour {
    const char* name;
    std::array<uint8_t, 3> rgb;
  };
  const Colour colours[] = {{"red", {255, 0, 0}},
                            {"blue", {0, 0, 255}},
                            {"white", {255, 255, 255}},
                            {"black", {0, 0, 0}},
                            {"orange", {240, 160, 32}}};
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.name);
    Harness h("display-0", h264(), false, false, kStart, kStart + 0.5);
    for (int i = 0; i < 15; ++i) {
      auto image = std::make_shared<media::PixelBuffer>(media::PixelFormat::bgra32, 160, 96);
      for (int y = 0; y < 96; ++y) {
        uint8_t* row = image->baseAddress(0) + y * image->bytesPerRow(0);
        for (int x = 0; x < 160; ++x) {
          row[4 * x] = c.rgb[2];
          row[4 * x + 1] = c.rgb[1];
          row[4 * x + 2] = c.rgb[0];
          row[4 * x + 3] = 255;
        }
      }
      const double t = kStart + i / 30.0;
      h.append(media::SampleBuffer::image(image, MediaTime::fromSeconds(t, 1'000'000'000),
                                          MediaTime(1, 30)),
               MediaTime::fromSeconds(t, 1'000'000'000));
    }
    h.writer->completeRecording();
    const auto raw = h.dir.path() / "frame.rgb";
    testing::run("ffmpeg -nostdin -v error -y -i " +
                 testing::quote(h.dir.path() / "display-0.mp4") +
                 " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + testing::quote(raw));
    const std::vector<uint8_t> bytes = test_support::readFileBytes(raw);
    ASSERT_EQ(bytes.size(), size_t{160} * 96 * 3);
    const size_t centre = (size_t{48} * 160 + 80) * 3;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(static_cast<uint8_t>(bytes[centre + k]), c.rgb[k], 6) << "channel " << k;
    }
  }
}

TEST(SessionWriterTest, SegmentedAudioToo) {
  Harness h("systemAudio-0", AssetWriterSettings::audio(48000, 2), true, true, kStart,
            kStart + 4.5);
  int64_t sample = 0;
  for (double t = kStart - 0.1; t < kStart + 4.6; t += 0.02) {
    h.append(testing::toneBuffer(sample, 960, t), MediaTime::fromSeconds(t, 48000));
    sample += 960;
  }
  h.writer->completeRecording();
  const auto playlist = h.dir.path() / "systemAudio-0.m3u8";
  EXPECT_EQ(testing::decodeErrors(playlist), "");
  auto parsed = halvard::media::HLSPlaylist::read(playlist);
  double sum = 0;
  for (const auto& s : parsed.segments) sum += s.statedDurationSeconds;
  EXPECT_GE(parsed.segments.size(), 2u);
  EXPECT_NEAR(sum, 4.5, 0.03);
  EXPECT_NEAR(number(testing::probe(playlist, "format=duration")), 4.5, 0.03);
}

// A plain file is fragmented MP4 written a whole fragment at a time: at every moment it reads
// as a movie of everything up to its last fragment, which is what a crash leaves. Named while it
// is written, it stands at its final name from the start and is reported once its first
// fragment is on disk; reported only at the end (the older build), it is written beside that
// name and put in place at the completion.
TEST(SessionWriterTest, PlainFilesKeepEveryFragmentUpToACrash) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named while written" : "reported at the end");
    Harness h("microphone-0", AssetWriterSettings::audio(48000, 2), false, true, kStart,
              kStart + 6.0, nullptr, named);
    const auto file = h.dir.path() / "microphone-0.m4a";
    const auto crashed = h.dir.path() / "crashed.m4a";
    // What a crash would leave, taken when the partial result is reported: the file it names.
    h.onPartial = [&](const SessionWriter::Output& o) {
      std::filesystem::copy_file(o.outputURL, crashed);
    };
    int64_t sample = 0;
    auto sound = [&](double from, double to) {
      for (double t = from; t < to - 1e-9; t += 0.02) {
        h.append(testing::toneBuffer(sample, 960, t), MediaTime::fromSeconds(t, 48000));
        sample += 960;
      }
    };
    sound(kStart, kStart + 4.5);
    for (int i = 0; i < 1000 && h.writer->assetWriter().fragmentsWritten() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(h.writer->assetWriter().fragmentsWritten(), 2);
    const auto snapshot = h.dir.path() / "snapshot.m4a";
    if (named) {
      EXPECT_EQ(h.partialCount(), 1u);
      EXPECT_EQ(testing::decodeErrors(crashed), "");
      EXPECT_NEAR(number(testing::probe(crashed, "format=duration")), 2.0, 0.1);
      std::filesystem::copy_file(file, snapshot);
      EXPECT_EQ(testing::decodeErrors(snapshot), "");
      EXPECT_NEAR(number(testing::probe(snapshot, "format=duration")), 4.0, 0.1);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    sound(kStart + 4.5, kStart + 6.1);
    SessionWriter::Output out = h.writer->completeRecording();
    EXPECT_EQ(out.outputURL, file);
    EXPECT_EQ(testing::decodeErrors(file), "");
    EXPECT_NEAR(number(testing::probe(file, "format=duration")), 6.0, 0.03);
    EXPECT_EQ(h.partialCount(), named ? 1u : 0u);
    std::filesystem::remove(crashed);
    std::filesystem::remove(snapshot);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
  }
}

// A plain file that cannot grow any more (here a file-size limit stands for a full disk) keeps
// its whole fragments: the completion reports the file, as long as those last, and the failure
// goes to the abort handler once.
TEST(SessionWriterTest, APlainFileKeepsWhatWasWrittenWhenTheDiskIsFull) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named while written" : "reported at the end");
    Harness h("microphone-0", AssetWriterSettings::audio(48000, 2), false, true, kStart,
              kStart + 8.0, nullptr, named);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 60'000;  // about three seconds of the tone
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int64_t sample = 0;
    for (double t = kStart; t < kStart + 8.1; t += 0.02) {
      // Unpaced: the unbounded buffer keeps what the encoder cannot take yet, and a failed
      // writer is never ready again.
      h.append(testing::toneBuffer(sample, 960, t), MediaTime::fromSeconds(t, 48000), false);
      sample += 960;
    }
    SessionWriter::Output out;
    EXPECT_NO_THROW(out = h.writer->completeRecording());
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    const auto file = h.dir.path() / "microphone-0.m4a";
    EXPECT_EQ(out.outputURL, file);
    ASSERT_TRUE(out.duration);
    EXPECT_LE(std::filesystem::file_size(file), small.rlim_cur);
    EXPECT_EQ(testing::decodeErrors(file), "");
    const double length = number(testing::probe(file, "format=duration"));
    EXPECT_GE(length, 1.9);
    EXPECT_LT(length, 6.0);
    EXPECT_NEAR(out.duration->seconds(), length, 0.05);
    EXPECT_EQ(h.aborts.load(), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.dir.path()), {}), 1);
  }
}

// A sound buffer that begins before the session's end and lasts beyond it is cut at the end:
// the stream lasts as long as its session, whatever the length of the buffers.
TEST(SessionWriterTest, SoundEndsWithItsSession) {
  for (bool segmented : {true, false}) {
    SCOPED_TRACE(segmented ? "segmented" : "plain");
    Harness h("microphone-0", AssetWriterSettings::audio(48000, 2), segmented, true, kStart,
              kStart + 3.0);
    int64_t sample = 0;
    // 0.3 s buffers, as a source that delivers in bursts hands them on: the one from 2.9 s
    // lasts until 3.2 s.
    for (double t = kStart - 0.1; t < kStart + 4.0; t += 0.3) {
      h.append(testing::toneBuffer(sample, 14400, t), MediaTime::fromSeconds(t, 48000));
      sample += 14400;
    }
    SessionWriter::Output out = h.writer->completeRecording();
    EXPECT_EQ(testing::decodeErrors(out.outputURL), "");
    EXPECT_NEAR(number(testing::probe(out.outputURL, "format=duration")), 3.0, 0.03);
  }
}

// The encoder is held on purpose while frames arrive, so its queue fills up.
struct SlowEncoder {
  std::latch release{1};
  std::atomic<int> encoded = 0;
  void install(media::AssetWriterInput& input) {
    input.setEncoderHookForTesting([this] {
      release.wait();
      ++encoded;
    });
  }
};

TEST(SessionWriterTest, BackPressurePoliciesUnderASlowEncoder) {
  constexpr int kFrames = 40;
  for (bool unbounded : {false, true}) {
    SCOPED_TRACE(unbounded ? "unbounded" : "none");
    Harness h("display-0", h264(), false, unbounded, kStart, kStart + kFrames / 30.0);
    SlowEncoder slow;
    slow.install(h.writer->assetWriterInput());
    int index = 0;
    h.video(kStart, kStart + kFrames / 30.0, &index, false);
    const int capacity = static_cast<int>(media::AssetWriterInput::kVideoQueueCapacity);
    if (unbounded) {
      EXPECT_EQ(h.writer->framesLost(), 0);
      EXPECT_GE(h.sink->count("Experiencing backpressure, buffering."), 1u);
    } else {
      // The queue took its capacity; every later frame was dropped with a warning.
      EXPECT_EQ(h.writer->framesLost(), kFrames - capacity);
      EXPECT_EQ(h.sink->count("Experiencing backpressure, dropping frame."),
                static_cast<size_t>(kFrames - capacity));
    }
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      slow.release.count_down();
    });
    h.writer->completeRecording();
    releaser.join();
    const auto file = h.dir.path() / "display-0.mp4";
    EXPECT_EQ(testing::decodeErrors(file), "");
    if (unbounded) {
      EXPECT_NEAR(testing::countFrames(file), kFrames, 1);
      EXPECT_NEAR(number(testing::probe(file, "format=duration")), kFrames / 30.0, 1.0 / 30);
    } else {
      // What was dropped is gone, but the file still covers the session.
      EXPECT_LE(testing::countFrames(file), capacity + 2);
      EXPECT_NEAR(number(testing::probe(file, "format=duration")), kFrames / 30.0, 1.0 / 30);
    }
  }
}

// Records what it is given, as the orientation and window-bounds side files do.
struct RecordingSideFile : SessionMetadataWriter {
  std::vector<double> times;
  int finished = 0;
  std::optional<std::filesystem::path> outputURL() const override {
    return "display-0-changes.json";
  }
  void append(const media::SampleBuffer& s) override {
    EXPECT_FALSE(s.decodeTimeStamp().isValid());
    times.push_back(s.presentationTimeStamp().seconds());
  }
  void finish() override { ++finished; }
};

TEST(SessionWriterTest, SideFileAndSoundBuffersFollowTheWrittenSamples) {
  auto side = std::make_shared<RecordingSideFile>();
  Harness h("display-0", AssetWriterSettings::audio(48000, 2), false, true, kStart, kStart + 1.0,
            side);
  int64_t sample = 0;
  for (double t = kStart - 0.05; t < kStart + 1.05; t += 0.01) {
    h.append(testing::toneBuffer(sample, 480, t), MediaTime::fromSeconds(t, 48000));
    sample += 480;
  }
  SessionWriter::Output out = h.writer->completeRecording();
  EXPECT_EQ(out.metadataURL, std::filesystem::path("display-0-changes.json"));
  ASSERT_EQ(h.partials.size(), 1u);
  EXPECT_EQ(h.partials[0].metadataURL, out.metadataURL);
  EXPECT_EQ(side->finished, 1);
  // Pinned first at the start, re-stamped in order, the last one again at the end.
  ASSERT_GE(side->times.size(), 100u);
  EXPECT_DOUBLE_EQ(side->times.front(), kStart);
  EXPECT_DOUBLE_EQ(side->times.back(), kStart + 1.0);
  EXPECT_TRUE(std::is_sorted(side->times.begin(), side->times.end()));
  EXPECT_EQ(static_cast<int64_t>(side->times.size()), h.writer->framesWritten());
  auto warning =
      h.sink->find("Multiple samples in CMSampleBuffer, but retiming assumes one sample.");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->metadata.at("numSamples").description(), "480");
}

TEST(SessionWriterTest, CompletionRunsOnceForAllCallers) {
  Harness h("display-0", h264(), false, false);
  int index = 0;
  h.video(kStart, kStart + 3.1, &index);  // the frame after the end finishes the retimer
  auto a = std::async(std::launch::async, [&] { return h.writer->completeRecording(); });
  auto b = std::async(std::launch::async, [&] { return h.writer->completeRecording(); });
  SessionWriter::Output first = a.get();
  EXPECT_EQ(first, b.get());
  EXPECT_EQ(first, h.writer->completeRecording());
  EXPECT_EQ(h.sink->count("Starting new recording completion task"), 1u);
  EXPECT_EQ(
      h.sink->count("Recording complation already in progress/finished, returning existing task"),
      2u);
  EXPECT_EQ(h.sink->count("Waiting for final frames completed."), 1u);
  EXPECT_EQ(h.sink->count("Finished writing to metadata file."), 1u);
  EXPECT_FALSE(first.metadataURL);
}

TEST(SessionWriterTest, CompletionFailuresAreClear) {
  {
    SCOPED_TRACE("no sample ever appended");
    Harness h("display-0", h264(), false, false);
    try {
      h.writer->completeRecording();
      FAIL();
    } catch (const SessionBoundedRetimerError& e) {
      EXPECT_EQ(e.kind(), SessionBoundedRetimerError::Case::finishedWithoutFrames);
    }
    EXPECT_EQ(h.sink->count("Cancelling wait for final frames, last frame time unavailable."), 1u);
    // The same failure again, at once.
    EXPECT_THROW(h.writer->completeRecording(), SessionBoundedRetimerError);
    EXPECT_FALSE(std::filesystem::exists(h.dir.path() / "display-0.mp4"));
  }
  {
    SCOPED_TRACE("a session never started");
    Harness h("display-0", h264(), false, false, Session::distantFuture(),
              Session::distantFuture());
    int index = 0;
    h.video(kStart, kStart + 0.2, &index);
    try {
      h.writer->completeRecording();
      FAIL();
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message(), "Can't complete a session that was never started");
    }
  }
}

// A side file that is a real file in the recording folder, made when it is finished.
struct FolderSideFile : SessionMetadataWriter {
  std::filesystem::path url;
  std::optional<std::filesystem::path> outputURL() const override { return url; }
  void append(const media::SampleBuffer&) override {}
  void finish() override { std::ofstream(url) << "[\n\n]"; }
};

// A disk that fills before a segmented session's first media segment: the completion publishes
// no playlist, takes the initialization segment and the side file away again, and says that the
// session kept nothing. The recorders then leave the session out and keep their other sessions.
TEST(SessionWriterTest, ASegmentedSessionWithoutAMediaSegmentKeepsNoFile) {
  auto side = std::make_shared<FolderSideFile>();
  Harness h("display-0", h264(), true, false, kStart, kStart + 3.0, side);
  side->url = h.dir.path() / "display-0-changes.json";
  // The first media segment cannot be written: a folder stands at its name.
  std::filesystem::create_directory(h.dir.path() / "display-0-0001.m4s");
  int index = 0;
  h.video(kStart, kStart + 3.1, &index);
  try {
    h.writer->completeRecording();
    FAIL() << "no failure";
  } catch (const SessionWriterError& e) {
    EXPECT_EQ(e.kind(), SessionWriterError::Case::noMediaWritten);
    EXPECT_TRUE(SessionWriterError::isNoMediaWritten(std::current_exception()));
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(h.dir.path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"display-0-0001.m4s"}));
  EXPECT_EQ(h.partialCount(), 0u);
  EXPECT_EQ(h.aborts.load(), 1);
}

// The screen stands still before a stop that comes shortly before a segment's end, and the
// completion waits a while for frames that do not come: the picture repeated at the segment's end
// meanwhile would outlast the session, so the recording still ends with its session.
TEST(SessionWriterTest, AStillScreenStoppedJustBeforeASegmentEndsEndsWithTheSession) {
  constexpr double kUntil = 3.95;  // the segment from 2 s ends at 4 s
  Harness h("display-0", h264(), true, false, kStart, kStart + kUntil);
  int index = 0;
  h.video(kStart, kStart + 3.0, &index);
  // The last picture came 0.3 s ago: its repeat at 4 s is due while the completion waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SessionWriter::Output out = h.writer->completeRecording();
  ASSERT_TRUE(out.duration);
  EXPECT_NEAR(out.duration->seconds(), kUntil, 1e-6);
  const auto parsed = halvard::media::HLSPlaylist::read(out.outputURL);
  double listed = 0;
  for (const auto& s : parsed.segments) listed += s.statedDurationSeconds;
  EXPECT_NEAR(listed, kUntil, 1e-3);
  EXPECT_NEAR(number(testing::probe(out.outputURL, "format=duration")), kUntil, 1e-3);
  EXPECT_EQ(testing::decodeErrors(out.outputURL), "");
}

TEST(SessionWriterTest, AnUnstoppedSessionEndsWhenCompletionIsAsked) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double now = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  Harness h("display-0", h264(), false, false, now - 1.0, Session::distantFuture());
  int index = 0;
  h.video(now - 1.0, now, &index);
  SessionWriter::Output out = h.writer->completeRecording();
  ASSERT_TRUE(out.duration);
  // Ended at the time of the call: one second in, give or take the scheduling.
  EXPECT_GE(out.duration->seconds(), 1.0);
  EXPECT_LT(out.duration->seconds(), 3.0);
  EXPECT_EQ(testing::decodeErrors(out.outputURL), "");
}

TEST(SessionWriterTest, SettingsTheEncoderCannotApplyAreDropped) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  auto logger = testing::makeLogger(sink);
  media::AssetWriter writer((dir.path() / "x.mp4").string(), "mp4");
  {
    AssetWriterSettings ok = h264();
    EXPECT_EQ(ok.applicable(writer, logger, "SessionWriter: x"), ok);
    EXPECT_EQ(sink->snapshot().size(), 0u);
  }
  {
    configuration::VideoCompressionSettings compression;
    compression.averageBitRate = 500000;
    compression.profileLevel = configuration::H264ProfileLevel::main41;
    AssetWriterSettings hevc = AssetWriterSettings::video("hevc", 160, 96, compression);
    AssetWriterSettings used = hevc.applicable(writer, logger, "SessionWriter: x");
    auto& props = used.outputSettings.compressionProperties;
    EXPECT_EQ(props.count(media::compression::kProfileLevel), 0u);
    EXPECT_EQ(props.count(media::compression::kAverageBitRate), 1u);
    auto warning = sink->find(
        "AVAssetWriter can't apply every compression property, recording without those.");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->source, "SessionWriter: x");
    EXPECT_NE(warning->metadata.at("outputSettings").description().find("H264_Main_4_1"),
              std::string::npos);
  }
  {
    AssetWriterSettings bad = h264();
    bad.outputSettings.codec = "vp9";
    try {
      bad.applicable(writer, logger, "SessionWriter: x");
      FAIL();
    } catch (const StrovelError& e) {
      EXPECT_EQ(e.message().rfind("AVAssetWriter can't apply the output settings: {", 0), 0u);
    }
  }
  EXPECT_TRUE(supportedCompressionPropertyKeys(0x61766331 /* avc1 */, 1920, 1080).has_value());
  EXPECT_FALSE(supportedCompressionPropertyKeys(0x76703039 /* vp09 */, 1920, 1080).has_value());
}

TEST(SessionWriterTest, PlainFormRefusesOtherMediaTypes) {
  testing::TempDir dir;
  auto sink = std::make_shared<testing::LogSink>();
  AssetWriterSettings other = h264();
  other.mediaType = media::MediaType::other;
  auto session = std::make_shared<Session>(kStart, kStart + 1);
  try {
    SessionWriter writer("display-0", session, false, false, other, dir.path(), false, nullptr,
                         testing::makeLogger(sink), nullptr);
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Only supports mediaType video or audio");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A recorder keeps its finished writers: a finished writer keeps no encoder (libx264 runs
// worker threads of its own) and no encoder thread, only its segment callback queue.
TEST(SessionWriterTest, AFinishedWriterHoldsNoEncoderThreads) {
  const std::size_t before = testing::threadCount();
  std::vector<std::unique_ptr<Harness>> finished;
  for (bool segmented : {false, true}) {
    auto& h = finished.emplace_back(std::make_unique<Harness>(
        segmented ? "segmented-0" : "plain-0",
        AssetWriterSettings::video("h264", 640, 360, {}, 30.0), segmented, false));
    int index = 0;
    for (double t = kStart; t < kStart + 3.1; t += 1.0 / 30) {
      h->append(testing::patternFrame(index++, t, 640, 360),
                MediaTime::fromSeconds(t, 1'000'000'000));
    }
    EXPECT_GT(testing::threadCount(), before + finished.size())
        << "the encoder runs threads while it writes";
    h->writer->completeRecording();
  }
  // The completion's own thread may still be on its way out.
  for (int i = 0; i < 500 && testing::threadCount() > before + finished.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::threadCount(), before + finished.size());
}

}  // namespace
}  // namespace strovel
