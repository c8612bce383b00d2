#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>

#include <halvard/media/MediaError.h>
#include <platform/concurrency/ParallelLoop.h>
#include <platform/media/AssetReader.h>
#include <platform/media/CompressedSampleReader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <latch>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace halvard::sensitive_data {

using geometry::Rectangle;
using platform::media::MediaTime;
using platform::media::MediaTimeRange;
using platform::media::PlatformError;

namespace {

std::string reasonOf(const std::optional<PlatformError>& error) {
  return error ? error->localizedDescription() : "";
}

// Why a platform reader stopped, when it failed.
template <class Reader>
std::optional<std::string> failureOf(const Reader& reader) {
  if (reader.status() != platform::media::ReaderStatus::failed) return std::nullopt;
  const auto error = reader.error();
  return error ? error->localizedDescription() : "unknown error";
}

// A source over the platform's readers: compressed samples with their marks, or decoded frames.
class CompressedSource : public ChunkSampleSource {
 public:
  explicit CompressedSource(std::unique_ptr<platform::media::CompressedSampleReader> reader)
      : reader_(std::move(reader)) {}
  std::optional<ChunkSample> next() override {
    auto sample = reader_->next();
    if (!sample) return std::nullopt;
    return ChunkSample{std::move(sample->buffer),
                       SampleAttachments{sample->isNotSync, sample->isDependedOnByOthers},
                       sample->totalSize};
  }
  std::optional<std::string> failure() const override { return failureOf(*reader_); }

 private:
  std::unique_ptr<platform::media::CompressedSampleReader> reader_;
};

class DecodedSource : public ChunkSampleSource {
 public:
  explicit DecodedSource(std::unique_ptr<platform::media::AssetReader> reader)
      : reader_(std::move(reader)) {}
  std::optional<ChunkSample> next() override {
    auto sample = reader_->copyNextSampleBuffer();
    if (!sample) return std::nullopt;
    return ChunkSample{std::move(*sample), std::nullopt, 0};
  }
  std::optional<std::string> failure() const override { return failureOf(*reader_); }

 private:
  std::unique_ptr<platform::media::AssetReader> reader_;
};

MediaTimeRange rangeOf(int64_t startMs, int64_t endMs) {
  return {MediaTime(startMs, 1000), MediaTime(endMs - startMs, 1000)};
}

}  // namespace

void ScanResults::add(Observation observation, double busySeconds, bool isFullFrame) {
  std::lock_guard hold(lock);
  ocrPixels += int64_t(observation.region.width() * observation.region.height());
  observations.push_back(std::move(observation));
  ++ocrJobs;
  if (isFullFrame) ++ocrFullFrameJobs;
  ocrBusySeconds += busySeconds;
}

void ScanResults::addProgress(int64_t ms, int64_t totalMs) {
  // Reported under the lock: a chunk that decided on a lower percentage must not print it after
  // another chunk's higher one.
  std::lock_guard hold(lock);
  processedMs += ms;
  const int64_t percent = std::min<int64_t>(processedMs * 100 / std::max<int64_t>(totalMs, 1), 100);
  if (reportedProgressPercent >= percent) return;
  reportedProgressPercent = percent;
  platform::json::Object message;
  message.set("type", "progress");
  message.set("progress", double(percent) / 100);
  printJSON(message);
}

std::vector<Chunk> planChunks(int64_t durationMs, int64_t decodeThreads) {
  const int64_t chunkMs =
      std::clamp<int64_t>(durationMs / (3 * std::max<int64_t>(decodeThreads, 1)), 4000, 90000);
  std::vector<Chunk> chunks;
  for (int64_t start = 0; start < durationMs; start += chunkMs) {
    chunks.push_back({start, std::min(start + chunkMs, durationMs)});
  }
  return chunks;
}

Scanner::Scanner(Options options)
    : options_(std::move(options)),
      pendingReads_(2 * std::max<int64_t>(options_.ocrWorkers, 1)),
      regionReader_(&readRegion) {
  const std::string& path = options_.videoPath;
  ocrQueue_ = std::make_unique<platform::concurrency::WorkerQueue>(
      "scan-ocr", std::max<int64_t>(options_.ocrWorkers, 1));
  try {
    videoFile_ = media::VideoFile::open(path);
  } catch (const std::exception& error) {
    throw SensitiveDataScanError("Cannot read " + path + ": " + error.what());
  }
  asset_ = videoFile_->makeAsset();
  const auto tracks = asset_->tracksWithMediaType(platform::media::MediaType::video);
  if (tracks.empty()) {
    // A file that is there but holds no movie has no video track; a path that is no readable
    // file (missing, a folder, a loop of links) says why it cannot be read.
    std::error_code fileError;
    const bool isPlainFile = std::filesystem::is_regular_file(path, fileError);
    if (auto error = asset_->loadError(); error && !isPlainFile) {
      throw SensitiveDataScanError(
          "Cannot read " + path + ": " +
          media::MediaError::unreadableFile(path, error->localizedDescription()).underlying());
    }
    throw SensitiveDataScanError("No video track in " + path);
  }
  track_ = tracks.front();
  const auto shown = platform::media::applyTransform(track_.naturalSize, track_.preferredTransform);
  const double width = std::fabs(shown.width), height = std::fabs(shown.height);
  const double seconds = asset_->duration().seconds();
  // Sizes and durations that no grid or plan can be made of are refused here, not met later.
  if (!std::isfinite(seconds) || seconds < 0 || !std::isfinite(width) || !std::isfinite(height) ||
      width < 1 || height < 1 || width > 16384 || height > 16384 || seconds > 1e9) {
    throw SensitiveDataScanError("Cannot read " + path);
  }
  // The scan reads its frames as 4:2:0 pictures (NV12), whose sides are even.
  if (int64_t(width) % 2 != 0 || int64_t(height) % 2 != 0) {
    throw SensitiveDataScanError("Cannot decode " + path + ": its frames are " +
                                 std::to_string(int64_t(width)) + "x" +
                                 std::to_string(int64_t(height)) +
                                 ", and the scan reads frames whose width and height are even");
  }
  grid_ = TileGrid(int64_t(width), int64_t(height));
  durationMs_ = int64_t(seconds * 1000);
  if (track_.format) {
    const AVCodecParameters& coding = track_.format->parameters();
    declaresReordering_ = coding.video_delay > 0;
    // The frames are read as decoded, so the grid must be the decoded size.
    if (coding.width != grid_.widthPx || coding.height != grid_.heightPx) {
      throw SensitiveDataScanError(
          "Cannot decode " + path + ": its frames are decoded at " + std::to_string(coding.width) +
          "x" + std::to_string(coding.height) + " but shown at " + std::to_string(grid_.widthPx) +
          "x" + std::to_string(grid_.heightPx) + " (turned, or pixels that are not square)");
    }
  }
  auto check = videoFile_->makeAsset();
  const auto again = check->tracksWithMediaType(platform::media::MediaType::video);
  if (again.empty() || check->loadError()) throw SensitiveDataScanError("Cannot read " + path);
  // The headers' durations may stop short of the frames: the scan covers every frame there is.
  // The samples from the last key frame before the stated end are read (undecoded), and the
  // scan runs to the end of the last of them if that is later.
  platform::media::CompressedSampleReader reader(
      check, again.front().streamIndex,
      {MediaTime(durationMs_, 1000), MediaTime::positiveInfinity()});
  if (!reader.startReading()) {
    throw SensitiveDataScanError("Cannot decode " + path + ": " + reasonOf(reader.error()));
  }
  while (const auto sample = reader.next()) {
    const MediaTime start = sample->buffer.presentationTimeStamp();
    if (!start.isNumeric()) continue;
    const MediaTime length = sample->buffer.duration();
    const MediaTime end = length.isNumeric() && length > MediaTime::zero() ? start + length : start;
    const double endMs = end.seconds() * 1000;
    if (endMs > double(durationMs_) && endMs <= 1e12) durationMs_ = int64_t(endMs);
  }
  if (const auto failure = failureOf(reader)) {
    throw SensitiveDataScanError("Cannot decode " + path + ": " + *failure);
  }
  // The frames' reader is made the same way for every chunk: one that cannot be made is refused
  // here, with its reason, rather than in the middle of the scan.
  try {
    platform::media::AssetReader decoded(check);
    decoded.addOutput(again.front(), platform::media::VideoDecodeOutput{
                                         platform::media::PixelFormat::yuv420BiPlanarVideoRange,
                                         int(grid_.widthPx), int(grid_.heightPx)});
  } catch (const PlatformError& error) {
    throw SensitiveDataScanError("Cannot decode " + path + ": " + error.localizedDescription());
  }
}

void Scanner::setCancellation(std::function<bool()> isCancelled) {
  isCancelled_ = std::move(isCancelled);
}

bool Scanner::isCancelled() const { return isCancelled_ && isCancelled_(); }

Scanner::~Scanner() { ocrQueue_.reset(); }

std::vector<Chunk> Scanner::planChunks() const {
  return sensitive_data::planChunks(durationMs_, options_.decodeThreads);
}

void Scanner::scan() {
  const std::vector<Chunk> chunks = planChunks();
  std::mutex lock;
  size_t nextIndex = 0;
  const int64_t workers = std::min<int64_t>(int64_t(chunks.size()), options_.decodeThreads);
  platform::concurrency::concurrentPerform(workers, "scan-decode", [&](int64_t) {
    for (;;) {
      size_t index;
      {
        std::lock_guard hold(lock);
        index = nextIndex++;
      }
      if (index >= chunks.size() || isCancelled()) return;
      scanChunk(chunks[index].startMs, chunks[index].endMs);
    }
  });
}

std::unique_ptr<ChunkSampleSource> Scanner::makeChunkReader(int64_t startMs, int64_t endMs,
                                                            bool isDecoded) const {
  const std::string& path = options_.videoPath;
  auto asset = videoFile_->makeAsset();
  const auto tracks = asset->tracksWithMediaType(platform::media::MediaType::video);
  if (tracks.empty()) fail("Cannot read " + path);
  const platform::media::AssetTrack& track = tracks.front();
  std::unique_ptr<ChunkSampleSource> source;
  if (isDecoded) {
    std::unique_ptr<platform::media::AssetReader> reader;
    try {
      reader = std::make_unique<platform::media::AssetReader>(asset);
      reader->setTimeRange(rangeOf(startMs, endMs));
      reader->addOutput(track, platform::media::VideoDecodeOutput{
                                   platform::media::PixelFormat::yuv420BiPlanarVideoRange,
                                   int(grid_.widthPx), int(grid_.heightPx)});
    } catch (const PlatformError& error) {
      fail("Cannot read " + path + ": " + error.localizedDescription());
    }
    if (!reader->startReading()) fail("Cannot decode " + path + ": " + reasonOf(reader->error()));
    source = std::make_unique<DecodedSource>(std::move(reader));
  } else {
    if (asset->loadError()) fail("Cannot read " + path);
    auto reader = std::make_unique<platform::media::CompressedSampleReader>(
        asset, track.streamIndex, rangeOf(startMs, endMs));
    if (!reader->startReading()) fail("Cannot decode " + path + ": " + reasonOf(reader->error()));
    source = std::make_unique<CompressedSource>(std::move(reader));
  }
  if (sourceWrapper_) source = sourceWrapper_(std::move(source), startMs);
  return source;
}

void Scanner::submitRead(const uint8_t* luma, int64_t rowBytes, const Rectangle& band,
                         int64_t timeMs, const uint8_t* signatures) {
  // An aborted scan reads nothing more; its answer is the abort.
  if (isCancelled()) return;
  std::optional<GrayImage> image =
      makeGrayImage(luma, rowBytes, grid_.widthPx, grid_.heightPx, band);
  if (!image) return;
  const Rectangle frame(0, 0, double(grid_.widthPx), double(grid_.heightPx));
  Rectangle faceRegion = Rectangle::null();
  if (faceCascade()) {
    faceRegion = Rectangle(band.minX(), band.minY() - 384, band.width(), band.height() + 768)
                     .intersection(frame);
  }
  std::optional<GrayImage> faceImage;
  if (!faceRegion.isNull()) {
    faceImage = makeGrayImage(luma, rowBytes, grid_.widthPx, grid_.heightPx, faceRegion);
  }
  const bool isFullFrame = band == frame;
  const Rectangle& tilesOf = faceRegion.isNull() ? band : faceRegion;
  const int64_t firstRow = int64_t(tilesOf.minY()) / 32;
  const int64_t endRow = (int64_t(tilesOf.maxY()) + 31) / 32;
  const int64_t firstTile = firstRow * grid_.tilesX;
  const int64_t endTile = std::min(endRow * grid_.tilesX, grid_.tileCount());
  std::vector<uint8_t> tileSignatures(signatures + kSignatureBytes * firstTile,
                                      signatures + kSignatureBytes * std::max(endTile, firstTile));
  // A freed place goes to the read of the earliest frame, so that the chunk scans end about in
  // the order they started rather than the first ones late, together with the last.
  pendingReads_.wait(-timeMs);
  // What a finished read leaves: its observation, and the slot it held freed.
  auto observe = [this, band, faceRegion, timeMs, firstTile,
                  tileSignatures = std::move(tileSignatures),
                  isFullFrame](RegionReading reading, double busySeconds) mutable {
    Observation observation{timeMs,
                            band,
                            faceRegion,
                            std::move(reading.lines),
                            std::move(reading.findings),
                            firstTile,
                            std::move(tileSignatures)};
    results_.add(std::move(observation), busySeconds, isFullFrame);
    pendingReads_.signal();
  };
  // The same pixels being read already give the same reading: this one then waits for that
  // answer without holding a worker that another read could use.
  auto observeShared = std::make_shared<decltype(observe)>(std::move(observe));
  std::optional<SharedReads::Ticket> ticket = sharedReads_.begin(
      *image, faceImage,
      [observeShared](const RegionReading& reading) { (*observeShared)(reading, 0); });
  if (!ticket) return;
  auto job = [this, image = std::move(*image), faceImage = std::move(faceImage),
              ticket = std::move(*ticket), observeShared]() {
    const auto start = std::chrono::steady_clock::now();
    RegionReading reading;
    try {
      // A read that waited in the queue past an abort is not made.
      if (!isCancelled()) reading = regionReader_(image, faceImage);
    } catch (const std::exception& error) {
      // A reader that cannot read must not pass for a screen without text.
      fail(std::string("Text reading failed: ") + error.what());
    }
    const double busy =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sharedReads_.finish(ticket, reading);
    (*observeShared)(std::move(reading), busy);
  };
  // The largest reads first, so that the last of them do not start when little else is left.
  ocrQueue_->add(std::move(job), int64_t(band.width() * band.height()));
}

void Scanner::waitUntilAllReadsAreFinished() { ocrQueue_->waitUntilAllFinished(); }

void Scanner::startReadingEngines() {
  // Each job waits for all the others, so every one runs on a worker of its own.
  const int64_t workers = ocrQueue_->maxConcurrent();
  std::latch started(workers);
  std::mutex lock;
  std::optional<std::string> failure;
  for (int64_t i = 0; i < workers; ++i) {
    ocrQueue_->add([&] {
      started.arrive_and_wait();
      try {
        warmUpTextRecognition();
      } catch (const SensitiveDataScanError& error) {
        std::lock_guard hold(lock);
        if (!failure) failure = error.message();
      }
    });
  }
  ocrQueue_->waitUntilAllFinished();
  if (failure) throw SensitiveDataScanError(*failure);
}

}  // namespace halvard::sensitive_data
