/*
 * Moves the samples of several tracks into one output file, with a reader, a writer input and a
 * pump for each track. A pair comes from copiedTrack, which passes samples through undecoded, or
 * from a caller that sets up decoding and encoding itself. writeTracks then starts the readers
 * before the writer, opens the session at zero, runs the pumps side by side and waits for them
 * all. What happened is judged only after that, in a fixed order: cancellation, failed readers,
 * pump errors, and last the finishing of the file.
 */
#include "TrackWrite.h"

#include <exception>
#include <future>

#include <halvard/media/SamplePump.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CancellationHandler.h>
#include <platform/concurrency/CurrentTask.h>

#include "halvard/media_conversion/MediaConversionError.h"

namespace halvard::media_conversion {

using platform::media::AssetReader;
using platform::media::AssetWriterInput;
using platform::media::MediaTime;
using platform::media::MediaType;
using platform::media::PassthroughOutput;
using platform::media::ReaderStatus;

ReaderPump copiedTrack(const std::shared_ptr<platform::media::Asset>& asset,
                       const platform::media::AssetTrack& track, bool keepsTransform) {
  auto reader = std::make_shared<AssetReader>(asset);
  reader->addOutput(track, PassthroughOutput{.onTrackTimeline = true});
  auto input = std::make_shared<AssetWriterInput>(track.mediaType, track.format);
  input->setExpectsMediaDataInRealTime(false);
  // Times are stored in the track's own units to avoid rounding: a frame of 1001/30000 s would be
  // 20.02 units in a scale of 600, and would be kept as 20.
  input->setMediaTimeScale(track.naturalTimeScale);
  // With `keepsTransform` false a rotated picture would lose its rotation; EditingConversion
  // passes false for video only when the transform is the identity.
  if (keepsTransform && track.mediaType == MediaType::video) {
    input->setTransform(track.preferredTransform);
  }
  return {std::move(reader), std::move(input)};
}

std::vector<int64_t> writeTracks(platform::media::AssetWriter& writer,
                                 const std::vector<ReaderPump>& pairs,
                                 const WriteFallbacks& fallbacks,
                                 const std::function<void(double)>& onProgressSample) {
  for (const auto& pair : pairs) writer.addInput(pair.input);
  auto cancelReaders = [&pairs] {
    for (const auto& pair : pairs) pair.reader->cancelReading();
  };
  for (const auto& pair : pairs) {
    if (!pair.reader->startReading()) {
      if (platform::concurrency::isCurrentTaskCancelled()) {
        throw platform::concurrency::CancellationError();
      }
      // Fetched before cancelReaders, which acts on this reader as well.
      auto error = pair.reader->error();
      cancelReaders();
      throw MediaConversionError::failed(error ? error->localizedDescription()
                                               : fallbacks.readerWouldNotStart);
    }
  }
  if (!writer.startWriting()) {
    cancelReaders();
    auto error = writer.error();
    throw MediaConversionError::failed(error ? error->localizedDescription()
                                             : fallbacks.writerWouldNotStart);
  }
  writer.startSession(MediaTime::zero());

  std::exception_ptr firstError;
  // Each count is touched by its pump's queue only, and read once the pumps have ended.
  std::vector<int64_t> counts(pairs.size(), 0);
  {
    // Cancelling the readers makes every pump see the end of its samples.
    platform::concurrency::CancellationHandler onCancel(cancelReaders);
    std::vector<std::future<void>> runs;
    runs.reserve(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      halvard::media::SamplePump pump(pairs[i].reader, pairs[i].input);
      // `count` refers to an element of `counts`, so that vector must not grow or move while a
      // pump runs.
      std::function<void(MediaTime)> onSample = [&count = counts[i]](MediaTime) { ++count; };
      // Progress follows the first pair alone, so the order in which the caller lists its pairs
      // decides which track is measured.
      if (i == 0 && onProgressSample) {
        onSample = [&count = counts[i], &onProgressSample](MediaTime t) {
          ++count;
          onProgressSample(t.seconds());
        };
      }
      runs.push_back(pump.run(&writer, std::move(onSample)));
    }
    for (auto& run : runs) {
      try {
        // Catching inside the loop lets the remaining pumps be waited for after one has failed.
        // The error kept is the first in the order of `pairs`, not necessarily the earliest in
        // time.
        run.get();
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
  }

  // Must come before finishWriting: cancelled readers look to the pumps like readers that reached
  // their end, so a cut-off file would otherwise be finished as a whole one.
  if (platform::concurrency::isCurrentTaskCancelled()) {
    writer.cancelWriting();
    throw platform::concurrency::CancellationError();
  }
  for (const auto& pair : pairs) {
    // Asked ahead of `firstError`, so when a reader and a pump have both failed, the reader's
    // message is the one reported.
    if (pair.reader->status() == ReaderStatus::failed) {
      writer.cancelWriting();
      auto error = pair.reader->error();
      throw MediaConversionError::failed(error ? error->localizedDescription() : "reading failed");
    }
  }
  if (firstError) std::rethrow_exception(firstError);
  if (!writer.finishWriting()) {
    auto error = writer.error();
    throw MediaConversionError::failed(error ? error->localizedDescription() : "writing failed");
  }
  return counts;
}

}  // namespace halvard::media_conversion
