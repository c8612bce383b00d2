// The work of one decode worker on one chunk: the frame walk, samples, scroll steps, change
// samples and the reads that read scheduling asks for.
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/ReadScheduling.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/ScrollMeasurement.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace halvard::sensitive_data {

using platform::media::PixelBuffer;

namespace {

// Far enough back that no wait counted from it is still running, yet subtracting it from an
// ordinary time does not overflow, as INT64_MIN would.
constexpr int64_t kLongAgo = -(int64_t(1) << 62);

// Holds the state of one pass over a chunk. run picks the frames that become samples;
// processSample compares each with the reference signatures, records what changed and asks the
// schedule for reads; scrollStep measures the stripes' shifts between neighbouring samples.
// Results gather in the chunk's own lists and reach the shared results at the end of run, so an
// aborted pass leaves no change samples behind.
class ChunkScan {
 public:
  ChunkScan(Scanner& scanner, int64_t startMs, int64_t endMs)
      : scanner_(scanner),
        grid_(scanner.grid()),
        options_(scanner.options()),
        startMs_(startMs),
        endMs_(endMs),
        n_(grid_.tileCount()),
        referenceSignatures_(size_t(n_) * kSignatureBytes, 0),
        currentSignatures_(size_t(n_) * kSignatureBytes, 0),
        blockSums_(size_t(grid_.blockColumns() + 1), 0),
        blockStripes_(size_t(grid_.blockColumns() + 1), 0),
        previousProfiles_(size_t(kStripeCount * grid_.heightPx), 0),
        currentProfiles_(size_t(kStripeCount * grid_.heightPx), 0),
        coarsePrevious_(size_t(grid_.heightPx / 4 + 1), 0),
        coarseCurrent_(size_t(grid_.heightPx / 4 + 1), 0),
        schedule_(grid_, options_, referenceSignatures_.data(), tileStripes(grid_)),
        nextSampleMs_(startMs),
        lastSampleMs_(startMs),
        progressBaseMs_(startMs) {
    for (size_t k = 0; k < blockStripes_.size(); ++k) blockStripes_[k] = grid_.stripe(8.0 * k);
    stripeShifts_.fill(0);
    stripeShiftSums_.fill(0);
    stripeLost_.fill(false);
  }

  void run();

 private:
  static std::vector<int64_t> tileStripes(const TileGrid& grid) {
    std::vector<int64_t> stripes(size_t(grid.tileCount()));
    for (int64_t t = 0; t < grid.tileCount(); ++t) {
      // The tile's middle column decides its stripe: the fourth tile of a row is looked up at x =
      // 112.
      stripes[size_t(t)] = grid.stripe(double(32 * (t % grid.tilesX) + 16));
    }
    return stripes;
  }
  void signaturesOf(const PixelBuffer& frame, uint8_t* into, int32_t* profiles) {
    computeSignatures(frame.baseAddress(0), frame.bytesPerRow(0), grid_, blockSums_.data(),
                      blockStripes_.data(), into, profiles);
  }
  // The returned function refers to the frame, so it must be called while that frame lives. It
  // passes the reference signatures as they are at the call, which makes the order of reads and
  // reference updates matter.
  ReadSchedule::ReadBand readFrom(const PixelBuffer& frame) {
    return [this, &frame](const geometry::Rectangle& band, int64_t t) {
      scanner_.submitRead(frame.baseAddress(0), frame.bytesPerRow(0), band, t,
                          referenceSignatures_.data());
    };
  }
  // The frames of the chunk's last sampling step are all decoded: its last frame is a sample,
  // whichever of them it turns out to be.
  bool isNeeded(int64_t e) const {
    // Asked before decoding, so lastFrameMs_ is still the frame handed out before. With sampleMs
    // 100 and a sample due at 300, a frame at 310 is not needed for that sample if the last one
    // came at 250.
    return e >= startMs_ && (e - lastFastScrollMs_ <= 120 || e >= endMs_ - options_.sampleMs ||
                             (e >= nextSampleMs_ && e - lastFrameMs_ >= options_.sampleMs));
  }
  void processSample(const std::shared_ptr<PixelBuffer>& frame, int64_t t, bool isFirst);
  void scrollStep(const PixelBuffer& frame, int64_t t, int64_t rateInterval);

  Scanner& scanner_;
  const TileGrid& grid_;
  const Options& options_;
  const int64_t startMs_;
  const int64_t endMs_;
  const int64_t n_;
  // The schedule keeps a pointer to this buffer, so it is updated in place and not resized or
  // swapped.
  std::vector<uint8_t> referenceSignatures_;
  std::vector<uint8_t> currentSignatures_;
  std::vector<uint32_t> blockSums_;
  std::vector<int64_t> blockStripes_;
  std::vector<int32_t> previousProfiles_;
  std::vector<int32_t> currentProfiles_;
  std::vector<int32_t> coarsePrevious_;
  std::vector<int32_t> coarseCurrent_;
  ReadSchedule schedule_;
  std::array<int16_t, kStripeCount> stripeShifts_;
  // Sums since the last recorded change sample, in eighths of a pixel; samples without a change
  // leave them to run on.
  std::array<int64_t, kStripeCount> stripeShiftSums_;
  std::array<bool, kStripeCount> stripeLost_;
  int64_t nextSampleMs_;
  int64_t lastSampleMs_;
  int64_t lastFrameMs_ = kLongAgo;
  int64_t lastFastScrollMs_ = kLongAgo;
  int64_t lastScrollMs_ = kLongAgo;
  int64_t progressBaseMs_;
  int64_t sampleCount_ = 0;
  int64_t previousChangedCount_ = 0;
  bool hasReference_ = false;
  std::vector<ChangeSample> chunkSamples_;
  std::vector<int64_t> chunkSampledTimes_;
  std::shared_ptr<PixelBuffer> previousFrame_;
};

void ChunkScan::run() {
  // A chunk that starts later than 0 reads up to a second before its start, to have a frame to
  // compare its first sample with. The chunk at 0 has none and begins with a whole-screen read.
  const int64_t leadIn = startMs_ >= 1 ? 1000 : 0;
  const int64_t readFromMs = std::max<int64_t>(startMs_ - leadIn, 0);
  ChunkFrames frames(
      [this, readFromMs](bool isDecoded) {
        return scanner_.makeChunkReader(readFromMs, endMs_, isDecoded);
      },
      grid_.widthPx, grid_.heightPx, scanner_.declaresReordering());
  std::shared_ptr<PixelBuffer> leadInFrame;
  // The latest frame of the chunk that came after its last sample without being one.
  std::optional<ChunkFrame> unsampled;
  const auto needed = [this](int64_t e) { return isNeeded(e); };
  while (auto frame = frames.next(needed)) {
    // An aborted scan stops here; what the chunk found goes nowhere.
    if (scanner_.isCancelled()) return;
    const int64_t t = frame->frameMs;
    lastFrameMs_ = t;
    if (t < startMs_) {
      leadInFrame = frame->image;
      continue;
    }
    // The last frame before the start becomes the reference and the previous frame, but not a
    // sample: the chunk before accounts for it.
    if (leadInFrame) {
      signaturesOf(*leadInFrame, referenceSignatures_.data(), previousProfiles_.data());
      hasReference_ = true;
      previousFrame_ = std::move(leadInFrame);
      leadInFrame.reset();
    }
    if (t >= endMs_) continue;
    // A frame ahead of its due time becomes a sample just after a fast scroll or when it is an
    // event, and leaves the due time alone. A due one moves it past itself: with sampleMs 100, a
    // frame at 350 moves 100 to 400.
    if (t < nextSampleMs_) {
      if (!(t - lastFastScrollMs_ <= 120 || frame->isEvent)) {
        unsampled = std::move(frame);
        continue;
      }
    } else {
      while (nextSampleMs_ <= t) nextSampleMs_ += options_.sampleMs;
    }
    // Any frame held back is older than this sample, and processing it later would break the time
    // order.
    unsampled.reset();
    processSample(frame->image, t, sampleCount_ == 0);
  }
  if (scanner_.isCancelled()) return;
  if (frames.failure()) fail("Decoding failed: " + *frames.failure());
  // The next chunk compares its first sample with the last frame before its start, which may be
  // later than this chunk's last sample: what changed between them would be in neither chunk's
  // samples. So the chunk's last frame is always a sample.
  if (unsampled) processSample(unsampled->image, unsampled->frameMs, sampleCount_ == 0);
  if (previousFrame_) schedule_.finalRead(lastSampleMs_, readFrom(*previousFrame_));
  ScanResults& results = scanner_.results();
  results.addProgress(endMs_ - progressBaseMs_, scanner_.durationMs());
  std::lock_guard hold(results.lock);
  results.changeSamples.insert(results.changeSamples.end(),
                               std::make_move_iterator(chunkSamples_.begin()),
                               std::make_move_iterator(chunkSamples_.end()));
  results.sampledTimesMs.insert(results.sampledTimesMs.end(), chunkSampledTimes_.begin(),
                                chunkSampledTimes_.end());
  results.decodedFrames += frames.decodedCount();
  results.skippedFrames += frames.skippedCount();
  results.eventFrames += frames.eventCount();
  results.sampledFrames += sampleCount_;
}

void ChunkScan::scrollStep(const PixelBuffer& frame, int64_t t, int64_t rateInterval) {
  const int64_t h = grid_.heightPx;
  for (int64_t s = 0; s < kStripeCount; ++s) {
    // The last shift in whole pixels is the starting guess for this one; after a lost measurement
    // the guess is 0.
    const int64_t previousShift =
        stripeShifts_[size_t(s)] == kNoShift ? 0 : int64_t(stripeShifts_[size_t(s)]) / 8;
    const StripeShiftTest confirm{previousFrame_->baseAddress(0),
                                  previousFrame_->bytesPerRow(0),
                                  frame.baseAddress(0),
                                  frame.bytesPerRow(0),
                                  s,
                                  grid_.widthPx,
                                  h};
    const int16_t shift =
        measureVerticalShift(previousProfiles_.data() + s * h, currentProfiles_.data() + s * h, h,
                             previousShift, coarsePrevious_.data(), coarseCurrent_.data(), confirm);
    stripeShifts_[size_t(s)] = shift;
    if (shift == kNoShift) {
      stripeLost_[size_t(s)] = true;
    } else {
      stripeShiftSums_[size_t(s)] += shift;
    }
    // Up to 7 eighths is less than a pixel and counts as still. This also keeps px at 1 or more
    // for the division below.
    if (shift == kNoShift || std::abs(int(shift)) <= 7) {
      schedule_.stripeMaxDirtyMs[size_t(s)] = options_.maxDirtyMs;
      continue;
    }
    const int64_t px = std::abs(int(shift)) / 8;
    // Fast means 240 pixels per second or more: 8 pixels in 33 ms just reach it.
    if (px * 1000 >= rateInterval * 240) lastFastScrollMs_ = t;
    // While scrolling, a tile may stay dirty for a third of the time content takes to cross the
    // frame. For 1080 rows and 40 pixels in 33 ms that is 891 / 3 = 297 ms, raised to maxDirtyMs
    // if lower and capped at 1000.
    schedule_.stripeMaxDirtyMs[size_t(s)] = std::min<int64_t>(
        std::max<int64_t>((h * rateInterval / px) / 3, options_.maxDirtyMs), 1000);
    lastScrollMs_ = t;
  }
}

void ChunkScan::processSample(const std::shared_ptr<PixelBuffer>& frame, int64_t t, bool isFirst) {
  const int64_t rateInterval = std::max<int64_t>(t - lastSampleMs_, 1);
  chunkSampledTimes_.push_back(t);
  signaturesOf(*frame, currentSignatures_.data(), currentProfiles_.data());
  if (!hasReference_) {
    std::copy(currentSignatures_.begin(), currentSignatures_.end(), referenceSignatures_.begin());
    ChangeSample sample;
    sample.timeMs = t;
    sample.isEverything = true;
    sample.signatures = currentSignatures_;
    chunkSamples_.push_back(std::move(sample));
    schedule_.wholeScreenRead(t, readFrom(*frame));
  } else {
    scrollStep(*frame, t, rateInterval);
    std::vector<uint64_t> bits(size_t((n_ + 63) / 64), 0);
    std::vector<int64_t> changed;
    // Each tile is compared with its look when it last changed, not with the previous sample, so a
    // slow fade adds up until it passes the threshold.
    for (int64_t tile = 0; tile < n_; ++tile) {
      if (!signaturesAlike(referenceSignatures_.data() + kSignatureBytes * tile,
                           currentSignatures_.data() + kSignatureBytes * tile,
                           options_.changeThreshold)) {
        bits[size_t(tile / 64)] |= uint64_t(1) << (tile % 64);
        changed.push_back(tile);
      }
    }
    // Reads the previous frame before a second change soon after a large one replaces it. A scroll
    // measured at this sample has set lastScrollMs_ to t, which makes the difference negative and
    // rules the read out. It must come before the references below are overwritten.
    if (previousChangedCount_ > 7 && previousFrame_ && t - lastSampleMs_ < options_.settleMs &&
        lastSampleMs_ - lastScrollMs_ >= 121) {
      schedule_.lookBackRead(changed, lastSampleMs_, readFrom(*previousFrame_));
    }
    std::vector<uint8_t> looks;
    looks.reserve(changed.size() * kSignatureBytes);
    for (int64_t tile : changed) {
      const uint8_t* look = currentSignatures_.data() + kSignatureBytes * tile;
      std::copy(look, look + kSignatureBytes,
                referenceSignatures_.begin() + kSignatureBytes * tile);
      looks.insert(looks.end(), look, look + kSignatureBytes);
      schedule_.tileChangedMs[size_t(tile)] = t;
    }
    // Counted before the loop below, which hands the total to the schedule with every tile.
    previousChangedCount_ = int64_t(changed.size());
    for (int64_t tile : changed) schedule_.noteChangedTile(tile, t, previousChangedCount_);
    if (!changed.empty()) {
      ChangeSample sample;
      sample.timeMs = t;
      sample.changedTiles = std::move(bits);
      // Signatures are kept while at most three tenths of the tiles changed: up to 612 of 2040.
      // Beyond that the sample has just the bits, and a lookup of such a tile at this sample finds
      // no signature.
      if (int64_t(changed.size()) <= 3 * n_ / 10) {
        sample.changedTileList = changed;
        sample.signatures = std::move(looks);
      }
      sample.stripeShiftsPx.resize(kStripeCount);
      for (size_t s = 0; s < size_t(kStripeCount); ++s) {
        const int64_t sum = stripeShiftSums_[s];
        // One failed measurement since the last change sample makes the whole sum unusable, so the
        // stripe is marked as without a shift.
        sample.stripeShiftsPx[s] =
            stripeLost_[s] ? kNoShift : int16_t(std::clamp<int64_t>(sum, -32768, 32767));
        stripeShiftSums_[s] = 0;
        stripeLost_[s] = false;
      }
      chunkSamples_.push_back(std::move(sample));
    }
    if (isFirst) {
      schedule_.forcedFirstRead(t, readFrom(*frame));
    } else {
      schedule_.readDueTiles(t, false, readFrom(*frame));
    }
  }
  // Replaced after the reads and the scroll step, which both still need the older frame.
  previousFrame_ = frame;
  hasReference_ = true;
  ++sampleCount_;
  lastSampleMs_ = t;
  // The current profiles become the previous ones without a copy; the old buffer is overwritten at
  // the next sample.
  std::swap(previousProfiles_, currentProfiles_);
  // Progress is reported in parts of a second or more, and run adds the rest, so the parts of a
  // finished chunk sum to its length.
  if (t - progressBaseMs_ >= 1000) {
    scanner_.results().addProgress(t - progressBaseMs_, scanner_.durationMs());
    progressBaseMs_ = t;
  }
}

}  // namespace

void Scanner::scanChunk(int64_t startMs, int64_t endMs) { ChunkScan(*this, startMs, endMs).run(); }

}  // namespace halvard::sensitive_data
