/*
 * Pumps samples from real fixture files into an AssetWriter and checks both the movie that results
 * and the way a run ends. Samples come from an AssetReader or from a lambda, SamplePump appends
 * them to a writer input, and the outcome arrives through the future that run() returns. The
 * pumping tests share one order: add the inputs, call startWriting(), run the pump, wait on the
 * future, and only after that call finishWriting(). Failures are judged by the text of the
 * MediaError that the future rethrows, and finished movies by ffprobe, so the writing library does
 * not vouch for itself.
 */
#include "halvard/media/SamplePump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/VideoFile.h"

using halvard::media::MediaError;
using halvard::media::SamplePump;
using halvard::media::VideoFile;
using namespace platform::media;
using media_test::fixture;

namespace {

// Gives a reader that is already started, delivering the first track of the type without decoding
// it. at(0) throws when the asset has no such track. The check is an EXPECT because ASSERT returns
// without a value and does not compile in a function that returns one.
std::shared_ptr<AssetReader> passthrough(const std::shared_ptr<Asset>& asset, MediaType type) {
  auto reader = std::make_shared<AssetReader>(asset);
  reader->addOutput(asset->tracksWithMediaType(type).at(0), PassthroughOutput{});
  EXPECT_TRUE(reader->startReading());
  return reader;
}

// Takes the format from the asset's own track, so samples can be passed on as they are. The input
// joins the writer here, which is why callers use this before startWriting().
std::shared_ptr<AssetWriterInput> inputFor(AssetWriter& writer, const Asset& asset,
                                           MediaType type) {
  auto input =
      std::make_shared<AssetWriterInput>(type, asset.tracksWithMediaType(type).at(0).format);
  writer.addInput(input);
  return input;
}

// Uses up the future: get() may be called once, so a test must not call this after get(). An
// exception other than MediaError passes through and fails the test.
std::string errorOf(std::future<void>& run) {
  try {
    run.get();
  } catch (const MediaError& e) {
    return e.description();
  }
  return "no error";
}

}  // namespace

TEST(SamplePump, RemuxesARecordingIntoOneMovieThatFfprobeAccepts) {
  media_test::TempDir dir;
  auto video = VideoFile::open(fixture("hls/recording.m3u8"));
  auto asset = video->makeAsset();
  AssetWriter writer(dir / "flat.mp4", "mp4");
  // The video input is added first, and the check of streams[0] below counts on the video being
  // the first stream.
  auto videoInput = inputFor(writer, *asset, MediaType::video);
  auto audioInput = inputFor(writer, *asset, MediaType::audio);
  ASSERT_TRUE(writer.startWriting());
  std::vector<MediaTime> videoTimes;
  // Both runs are started before either is waited for. An input that gets too far ahead of the
  // other stops being ready, so waiting for the video before the audio is started could hang. Each
  // pump is a temporary that is gone at the end of its statement, so the run has to go on without
  // it.
  auto v = SamplePump(passthrough(video->makeAsset(), MediaType::video), videoInput)
               .run(&writer, [&](MediaTime t) { videoTimes.push_back(t); });
  auto a = SamplePump(passthrough(video->makeAsset(), MediaType::audio), audioInput).run(&writer);
  // The get() calls come before finishWriting() and before videoTimes is read. The callback may
  // run on another thread, and the finished future is what orders its pushes before the read.
  v.get();
  a.get();
  ASSERT_TRUE(writer.finishWriting()) << writer.error()->what();
  EXPECT_EQ(videoTimes.size(), 180u);

  auto j = media_test::ffprobe(dir / "flat.mp4", "stream=codec_type,nb_frames:format=duration");
  ASSERT_EQ(j["streams"].size(), 2u);
  // ffprobe writes nb_frames as a string, hence the comparison with text. 180 frames over 6 s are
  // 30 a second.
  EXPECT_EQ(j["streams"][0]["nb_frames"], "180");
  EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), 6.0, 0.1);
  // Decodes the whole movie and throws the pictures away; -xerror makes ffmpeg stop and fail on an
  // error instead of carrying on.
  media_test::run("ffmpeg -nostdin -v error -xerror -i " + media_test::quoted(dir / "flat.mp4") +
                  " -f null - 2>&1");
  // Nothing but the finished movie is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SamplePump, CallsOnSampleInOrderAndEndsWithTheSource) {
  media_test::TempDir dir;
  auto asset = Asset::openFile(fixture("h264.mp4"));
  auto source = passthrough(asset, MediaType::video);
  AssetWriter writer(dir / "three.mp4", "mp4");
  auto input = inputFor(writer, *asset, MediaType::video);
  ASSERT_TRUE(writer.startWriting());
  int left = 3;
  std::vector<double> seen;
  SamplePump pump(
      [&]() -> std::optional<SampleBuffer> {
        // Three calls see 3, 2 and 1 and hand out a sample; the fourth sees 0 and ends the source,
        // though the reader behind it has more. Later calls would see negative numbers and end as
        // well.
        if (left-- <= 0) return std::nullopt;
        return source->copyNextSampleBuffer();
      },
      input);
  // The lambdas hold references to locals, so the run is waited for in the same statement.
  pump.run(&writer, [&](MediaTime t) { seen.push_back(t.seconds()); }).get();
  EXPECT_TRUE(input->isFinished());
  ASSERT_TRUE(writer.finishWriting());
  ASSERT_EQ(seen.size(), 3u);
  // The fixture runs at 30 frames a second, and its first samples come in display order, so the
  // times rise by 1/30 s.
  EXPECT_NEAR(seen[1], 1 / 30.0, 1e-9);
  EXPECT_NEAR(seen[2], 2 / 30.0, 1e-9);
  auto j = media_test::ffprobe(dir / "three.mp4", "stream=nb_frames");
  EXPECT_EQ(j["streams"][0]["nb_frames"], "3");

  // An empty source finishes at once without a sample.
  AssetWriter other(dir / "empty.mp4", "mp4");
  auto emptyInput = inputFor(other, *asset, MediaType::video);
  ASSERT_TRUE(other.startWriting());
  int calls = 0;
  SamplePump([] { return std::optional<SampleBuffer>(); }, emptyInput)
      .run(&other, [&](MediaTime) { ++calls; })
      .get();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(emptyInput->isFinished());
}

TEST(SamplePump, ARefusedSampleFailsTheRun) {
  media_test::TempDir dir;
  auto asset = Asset::openFile(fixture("h264.mp4"));
  auto source = passthrough(asset, MediaType::video);
  AssetWriter writer(dir / "refused.mp4", "mp4");
  auto input = inputFor(writer, *asset, MediaType::video);
  ASSERT_TRUE(writer.startWriting());
  int n = 0;
  auto run = SamplePump(
                 [&]() -> std::optional<SampleBuffer> {
                   // Cancelling from inside the source fixes the moment exactly: the first sample
                   // is already handed over, and the second is fetched after the cancel, so it is
                   // the one refused.
                   if (++n == 2) writer.cancelWriting();
                   return source->copyNextSampleBuffer();
                 },
                 input)
                 .run(&writer);
  EXPECT_EQ(errorOf(run), "Writing failed: an video sample was refused");
  // A failed run must mark the input finished just as a complete one does.
  EXPECT_TRUE(input->isFinished());
}

TEST(SamplePump, ASourceThatFailsMidwayFailsTheRun) {
  media_test::TempDir dir;
  // Works on a copy because a segment is cut below, and the other tests share the fixture. Without
  // options, copy() takes the files of the folder but does not descend into subfolders.
  std::filesystem::copy(media_test::fixtures() / "hls", dir.path() / "hls");
  auto video = VideoFile::open(dir.path() / "hls" / "recording.m3u8");
  auto asset = video->makeAsset();
  auto reader = passthrough(asset, MediaType::video);
  // The last segment loses its second half after the recording was measured.
  auto last = dir.path() / "hls" / "segment2.m4s";
  // The cut has to come after the reader was started; before that, the asset would simply be
  // measured with the short file.
  ASSERT_EQ(::truncate(last.c_str(), std::filesystem::file_size(last) / 2), 0);
  AssetWriter writer(dir / "cut.mp4", "mp4");
  auto input = inputFor(writer, *asset, MediaType::video);
  ASSERT_TRUE(writer.startWriting());
  auto run = SamplePump(reader, input).run(&writer);
  std::string error = errorOf(run);
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_NE(error.find("shorter"), std::string::npos) << error;
}

// The chain is media 4 over ffmpeg -5 over posix 28. The text names the top and the one right
// beneath it and drops posix 28. An error with nothing beneath it gets no "underlying" part.
TEST(SamplePump, DescribesWriterErrorsWithOneUnderlyingLevel) {
  auto deepest = std::make_shared<PlatformError>("posix", 28, "No space left on device");
  auto under = std::make_shared<PlatformError>("ffmpeg", -5, "I/O error", deepest);
  PlatformError top("media", 4, "The operation could not be completed", under);
  EXPECT_EQ(halvard::media::describeWriterError(top),
            "The operation could not be completed [media 4], underlying: I/O error [ffmpeg -5]");
  EXPECT_EQ(halvard::media::describeWriterError(*deepest), "No space left on device [posix 28]");
}

TEST(SamplePump, AWriterThatHasStoppedFailsTheRunAtOnce) {
  media_test::TempDir dir;
  auto asset = Asset::openFile(fixture("aac.m4a"));
  AssetWriter writer(dir / "stopped.m4a", "ipod");
  auto input = inputFor(writer, *asset, MediaType::audio);
  ASSERT_TRUE(writer.startWriting());
  // Here the writer is cancelled before the pump starts, and the error reads the same as for a
  // refusal midway.
  writer.cancelWriting();
  auto run = SamplePump(passthrough(asset, MediaType::audio), input).run(&writer);
  EXPECT_EQ(errorOf(run), "Writing failed: an audio sample was refused");
}

// The video input runs more than a second ahead of an audio input that got one sample, so it
// stops being ready and the pump waits; a writer cancelled then must end the run, not leave it
// waiting for a readiness that never comes.
TEST(SamplePump, AWriterCancelledWhileTheInputWaitsEndsTheRun) {
  media_test::TempDir dir;
  auto movie = Asset::openFile(fixture("h264.mp4"));
  auto sound = Asset::openFile(fixture("aac.m4a"));
  AssetWriter writer(dir / "cancelled.mp4", "mp4");
  auto video = inputFor(writer, *movie, MediaType::video);
  auto audio = inputFor(writer, *sound, MediaType::audio);
  ASSERT_TRUE(writer.startWriting());
  // One audio sample pins the audio near 0 s, so that the video's lead over it can grow until the
  // video input stops being ready.
  auto first = passthrough(sound, MediaType::audio)->copyNextSampleBuffer();
  ASSERT_TRUE(first && audio->append(*first));

  std::promise<void> ahead;
  // A second set_value() on the same promise would throw, so the flag lets only the first late
  // sample through.
  bool told = false;
  auto run = SamplePump(passthrough(movie, MediaType::video), video).run(&writer, [&](MediaTime t) {
    // 0.9 s is just below the one second of lead at which the input stops being ready. With a mark
    // far above that, the pump might be waiting already and the promise would never be kept.
    if (!told && t.seconds() > 0.9) {
      told = true;
      ahead.set_value();
    }
  });
  ASSERT_EQ(ahead.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Polls up to 2000 times 5 ms, about 10 s, for the input to fill up. The assertion after it
  // makes sure that the cancel really meets a waiting pump.
  for (int i = 0; i < 2000 && video->isReadyForMoreMediaData(); ++i) ::usleep(5000);
  ASSERT_FALSE(video->isReadyForMoreMediaData());
  writer.cancelWriting();
  // The wait has a limit so that a stuck pump is reported here instead of blocking in errorOf().
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the pump kept waiting on a cancelled writer";
  EXPECT_EQ(errorOf(run), "Writing failed: an video sample was refused");
}

TEST(SamplePump, FeedsAnEncoderMoreUprightPicturesThanItsQueueHolds) {
  // 90 pictures stored 320x240 and shown turned by 90 degrees, decoded upright and encoded
  // again: the pump has to wait for the encoder's queue to empty many times over.
  media_test::TempDir dir;
  auto asset = Asset::openFile(fixture("rotated.mp4"));
  const AssetTrack track = asset->tracksWithMediaType(MediaType::video).at(0);
  auto reader = std::make_shared<AssetReader>(asset);
  reader->addOutput(track, VideoDecodeOutput{.pixelFormat = PixelFormat::yuv420BiPlanarVideoRange,
                                             .width = 240,
                                             .height = 320,
                                             .appliesPreferredTransform = true});
  ASSERT_TRUE(reader->startReading());
  WriterOutputSettings settings;
  settings.mediaType = MediaType::video;
  settings.codec = "h264";
  settings.width = 240;
  settings.height = 320;
  auto input = std::make_shared<AssetWriterInput>(MediaType::video, settings);
  AssetWriter writer(dir / "upright.mp4", "mp4");
  writer.addInput(input);
  ASSERT_TRUE(writer.startWriting());
  writer.startSession(MediaTime::zero());
  int samples = 0;
  SamplePump(reader, input).run(&writer, [&](MediaTime) { ++samples; }).get();
  ASSERT_TRUE(writer.finishWriting()) << writer.error()->what();
  EXPECT_EQ(samples, 90);
  // Guards the point of the test: if the queue could hold all 90 pictures, the pump would never
  // have to wait.
  EXPECT_GT(samples, static_cast<int>(AssetWriterInput::kVideoQueueCapacity));
  auto j = media_test::ffprobe(dir / "upright.mp4", "stream=width,height,nb_frames");
  // ffprobe gives the stored size, so 240x320 shows that the pictures themselves were turned. A
  // file that only carried a rotation mark would report 320x240.
  EXPECT_EQ(j["streams"][0]["width"], 240);
  EXPECT_EQ(j["streams"][0]["height"], 320);
  EXPECT_EQ(j["streams"][0]["nb_frames"], "90");
}
