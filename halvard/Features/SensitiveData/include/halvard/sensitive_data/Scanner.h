// Scanner: one scan's access to the video and owner of what the decode phase produces: the tile
// grid, the chunk plan, the parallel chunk scans, the bounded queue of text reads and the
// ScanResults they fill.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/media/VideoFile.h>
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/ChunkFrames.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/SharedReads.h>
#include <halvard/sensitive_data/TextReading.h>
#include <halvard/sensitive_data/Tiles.h>

#include <platform/concurrency/CountingSemaphore.h>
#include <platform/concurrency/WorkerQueue.h>
#include <platform/media/Asset.h>
#include <platform/media/AssetTrack.h>
#include <platform/vision/TextRecognition.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace halvard::sensitive_data {

// What the decode phase produces. Every field after `lock` is used only under it, until the scan
// run has waited for every writer.
struct ScanResults {
  std::mutex lock;
  std::vector<Observation> observations;    // in the order the reads finished
  std::vector<ChangeSample> changeSamples;  // each chunk's samples, appended as it ends
  int64_t decodedFrames = 0;
  int64_t skippedFrames = 0;
  int64_t eventFrames = 0;
  int64_t sampledFrames = 0;
  std::vector<int64_t> sampledTimesMs;
  int64_t ocrJobs = 0;
  int64_t ocrFullFrameJobs = 0;
  int64_t ocrPixels = 0;
  double ocrBusySeconds = 0;
  int64_t processedMs = 0;
  int64_t reportedProgressPercent = -1;

  void add(Observation observation, double busySeconds, bool isFullFrame);
  // Reports each whole percentage of scanned video at most once, rising (through printJSON,
  // under the lock).
  void addProgress(int64_t ms, int64_t totalMs);
};

struct Chunk {
  int64_t startMs = 0;
  int64_t endMs = 0;  // excluded
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The chunk plan of a duration: chunks of duration / (3 × decodeThreads), 4 to 90 seconds.
std::vector<Chunk> planChunks(int64_t durationMs, int64_t decodeThreads);

using RegionReader =
    std::function<RegionReading(const GrayImage& image, const std::optional<GrayImage>& faces)>;

// Shared by the scan run, the chunk scans and later users; its fields are set once.
class Scanner {
 public:
  // Throws SensitiveDataScanError when the video cannot be opened, read or decoded (a frame
  // size with an odd side among the reasons: frames are read as NV12). The duration is the
  // container's, or the end of the video's last frame where that is later (headers that stop
  // short of the frames do not shorten the scan).
  explicit Scanner(Options options);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  const Options& options() const { return options_; }
  const TileGrid& grid() const { return grid_; }
  int64_t durationMs() const { return durationMs_; }
  ScanResults& results() { return results_; }
  const std::shared_ptr<media::VideoFile>& videoFile() const { return videoFile_; }
  // Whether the track's coding announces reordered pictures.
  bool declaresReordering() const { return declaresReordering_; }

  std::vector<Chunk> planChunks() const;
  // Scans every chunk on min(chunks, decodeThreads) decode workers; returns when all are done.
  void scan();
  void scanChunk(int64_t startMs, int64_t endMs);
  // A started reader of [startMs, endMs); ends the process when none can be made or started.
  std::unique_ptr<ChunkSampleSource> makeChunkReader(int64_t startMs, int64_t endMs,
                                                     bool isDecoded) const;
  // Hands the read of one band of a frame to the text-reading queue; may block while
  // 2 × ocrWorkers reads are unfinished. `signatures`: the chunk's reference looks.
  void submitRead(const uint8_t* luma, int64_t rowBytes, const geometry::Rectangle& band,
                  int64_t timeMs, const uint8_t* signatures);
  // Returns once every submitted read has finished.
  void waitUntilAllReadsAreFinished();
  // Starts the recognizer of every text-reading worker, so that one that cannot start fails the
  // scan before anything is read. Throws SensitiveDataScanError saying why.
  void startReadingEngines();

  // The abort of the call the scan answers (set before scan()): once it answers true, decode
  // workers take no further chunk and stop at their next frame, and no further read is made.
  void setCancellation(std::function<bool()> isCancelled);
  bool isCancelled() const;

  // For tests and the trace tool: who reads a region (region reading by default), and a wrapper
  // around every chunk's sample source.
  void setRegionReader(RegionReader reader) { regionReader_ = std::move(reader); }
  using SourceWrapper = std::function<std::unique_ptr<ChunkSampleSource>(
      std::unique_ptr<ChunkSampleSource> source, int64_t startMs)>;
  void setSourceWrapper(SourceWrapper wrapper) { sourceWrapper_ = std::move(wrapper); }

 private:
  const Options options_;
  // Keeps the text recognizer's engines started from read to read while the scan runs.
  platform::vision::RecognitionSession recognition_;
  std::shared_ptr<media::VideoFile> videoFile_;
  std::shared_ptr<platform::media::Asset> asset_;
  platform::media::AssetTrack track_;
  TileGrid grid_;
  int64_t durationMs_ = 0;
  bool declaresReordering_ = false;
  ScanResults results_;
  platform::concurrency::CountingSemaphore pendingReads_;
  RegionReader regionReader_;
  SharedReads sharedReads_;
  SourceWrapper sourceWrapper_;
  std::function<bool()> isCancelled_;
  // Last, so that it ends (waiting for its reads) before what they use.
  std::unique_ptr<platform::concurrency::WorkerQueue> ocrQueue_;
};

}  // namespace halvard::sensitive_data
