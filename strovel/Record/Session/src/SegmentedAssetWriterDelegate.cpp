/*
 * Stores each segment from the asset writer as a file and lists it in a media playlist.
 * didOutputSegmentData() writes the file, queues the segment callback and passes on to
 * updatePlaylist(), which creates the playlist writer for an initialization segment and appends an
 * entry for a media segment, so the initialization segment must come first. writePlaylist()
 * finishes the playlist after the last segment. A failed write sets listingStopped_, which makes
 * later segments be dropped; writtenSegments_ remembers the files so that they can be removed if
 * no playlist is published.
 */
#include <strovel/Session/SegmentedAssetWriterDelegate.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace media = platform::media;

namespace {

// Writes `data` to a new file beside `url` and renames it over `url`. Throws std::system_error.
void writeAtomically(const std::filesystem::path& url, const std::vector<uint8_t>& data) {
  // One generator per thread, so drawing a name needs no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  // The temporary file shares the directory of the target because rename() cannot move a file
  // between file systems.
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  const std::filesystem::path temp = url.string() + suffix;
  // O_EXCL makes the call fail on a name already in use instead of writing into that file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + temp.string());
  size_t done = 0;
  // write() may take only part of the data, so the loop goes on from the bytes done so far. An
  // interrupted call is simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of zero sets no errno, so EIO stands in for it. The code is saved first because
      // close() and unlink() may change errno.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::system_error(err, std::generic_category(), "write " + temp.string());
    }
    done += static_cast<size_t>(n);
  }
  // close() can report a write error that was held back until now, so its result is checked before
  // the file gets its final name.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw std::system_error(err, std::generic_category(), "close " + temp.string());
  }
  // Readers of the final name see either the former file or the complete new one, never a part.
  if (::rename(temp.c_str(), url.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw std::system_error(err, std::generic_category(), "rename " + url.string());
  }
}

std::string sampleInformationText(const media::SegmentSampleInformation& info) {
  return "presentationTimeStamp:" + mediaTimeText(info.presentationTimeStamp) +
         " offset:" + std::to_string(info.offset) + " length:" + std::to_string(info.length) +
         " isSyncSample:" + (info.isSyncSample ? "true" : "false");
}

std::string trackReportText(const media::SegmentTrackReport& report) {
  return "AVAssetSegmentTrackReport(earliestPresentationTimeStamp:" +
         mediaTimeText(report.earliestPresentationTimeStamp) +
         " duration:" + mediaTimeText(report.duration) + " firstVideoSampleInformation:(" +
         (report.firstVideoSampleInformation
              ? sampleInformationText(*report.firstVideoSampleInformation)
              : std::string("-")) +
         "))";
}

void abortRecording(std::exception_ptr error) {
  Globals::handleRecorderAbortedRecording(std::move(error), RecorderAbortMode::failed);
}

}  // namespace

// The segment interval is read from the writer once, here, so it has to be set on the writer
// before this object is created.
SegmentedAssetWriterDelegate::SegmentedAssetWriterDelegate(
    std::filesystem::path directoryURL, std::string filenamePrefix,
    std::shared_ptr<platform::concurrency::SerialQueue> segmentCallbackQueue,
    SegmentCallback segmentCallback, const media::AssetWriter& assetWriter,
    platform::log::Logger logger)
    : logger_(std::move(logger)),
      directoryURL_(std::move(directoryURL)),
      filenamePrefix_(std::move(filenamePrefix)),
      segmentCallbackQueue_(std::move(segmentCallbackQueue)),
      segmentCallback_(std::move(segmentCallback)),
      segmentInterval_(assetWriter.preferredOutputSegmentInterval()) {}

// Handles one segment from start to end. segmentCount_ goes up on every path, also for dropped or
// failed segments, so a file number is not used twice.
void SegmentedAssetWriterDelegate::didOutputSegmentData(
    media::AssetWriter&, const media::SegmentData& data, media::SegmentType type,
    const std::optional<media::SegmentReport>& report) {
  char counter[32];
  // Pads to at least four digits: with prefix "rec" and count 7 a media segment is named
  // "rec-0007.m4s", while count 12345 keeps all five digits.
  std::snprintf(counter, sizeof counter, "%04lld", static_cast<long long>(segmentCount_));
  const std::string filename = filenamePrefix_ + "-" + counter + "." +
                               (type == media::SegmentType::initialization ? "mp4" : "m4s");
  const std::filesystem::path url = directoryURL_ / filename;
  // Missing data counts as zero bytes and is written below as an empty file.
  const std::int64_t byteCount = data ? static_cast<std::int64_t>(data->size()) : 0;
  // The report text is built only when debug logging is on, which spares the work for each segment
  // otherwise.
  if (logger_.isEnabled(platform::log::LogLevel::debug)) {
    std::string reports = "nil";
    if (report) {
      reports.clear();
      for (size_t i = 0; i < report->trackReports.size(); ++i) {
        reports += (i ? "," : "") + trackReportText(report->trackReports[i]);
      }
    }
    logger_.debug("Did output segment data: " + std::to_string(byteCount) + ", segmentType:" +
                      media::segmentTypeName(type) + ", segmentReport:" + reports,
                  {}, loggerSource_);
    logger_.debug("Writing segment data: " + url.string(), {}, loggerSource_);
  }
  if (listingStopped_) {
    // After a gap, a later segment would be listed out of place in time.
    logger_.warning("Dropping segment after an earlier one could not be written.",
                    {{"segment", filename}}, loggerSource_);
    ++segmentCount_;
    return;
  }
  bool written = false;
  try {
    writeAtomically(url, data ? *data : std::vector<uint8_t>{});
    writtenSegments_.push_back(url);
    written = true;
  } catch (const std::exception& error) {
    // A segment that is not on disk must not be listed: readers of the playlist would fail
    // on it. The recording cannot be complete any more, so it ends as a failure.
    logger_.error(std::string("Error writing segment data: ") + error.what(), {}, loggerSource_);
    listingStopped_ = true;
    abortRecording(std::current_exception());
  }
  if (written) {
    if (segmentCallback_ && segmentCallbackQueue_) {
      // The lambda holds its own copies of the callback and path, so it does not depend on this
      // object when it runs. It is queued before the playlist is updated and may therefore run
      // before the playlist names the segment.
      segmentCallbackQueue_->async([callback = segmentCallback_, url] { callback(url); });
    }
    updatePlaylist(filename, byteCount, type, report);
  }
  ++segmentCount_;
}

void SegmentedAssetWriterDelegate::updatePlaylist(
    const std::string& filename, std::int64_t byteCount, media::SegmentType type,
    const std::optional<media::SegmentReport>& report) {
  if (type == media::SegmentType::initialization) {
    // The playlist's target duration is a whole number of seconds, so the interval is rounded up:
    // 1.5 becomes 2 and 6.0 stays 6.
    const auto target = static_cast<std::int64_t>(std::ceil(segmentInterval_.seconds()));
    if (playlistWriter_) {
      logger_.warning(
          "Playlist writer was already initialized while initialization segment arrived, "
          "overwriting with a new playlist writer.",
          {{"playlist", playlistWriter_->url().filename().string()}}, loggerSource_);
    }
    try {
      // If the constructor throws, playlistWriter_ keeps its former value, null on the first
      // attempt. writePlaylist() recognises that state together with listingStopped_.
      playlistWriter_ = std::make_unique<MediaPlaylistWriter>(playlistURL(), logger_);
      playlistWriter_->writeInitializationSegment(filename, target);
    } catch (const std::exception& error) {
      logger_.error("Error creating media playlist writer", {{"error", error.what()}},
                    loggerSource_);
      listingStopped_ = true;
      abortRecording(std::current_exception());
      return;
    }
    logger_.debug("Created playlist writer at " + playlistURL().string(), {}, "strovel");
    return;
  }
  if (type != media::SegmentType::separable) {
    logger_.warning("Received unknown segment type.",
                    {{"segmentType", std::to_string(static_cast<int>(type))}}, loggerSource_);
    return;
  }
  // Start and duration come only from the report, so a segment without one cannot get an entry.
  // Listing goes on with the next segment.
  if (!report || report->trackReports.empty()) {
    logger_.warning("Missing segmentReport or trackReport to calculate duration, dropping segment.",
                    {{"segmentReport", report ? "true" : "false"},
                     {"trackReports", std::to_string(report ? report->trackReports.size() : 0)}},
                    loggerSource_);
    return;
  }
  if (report->trackReports.size() > 1) {
    logger_.warning("Got multiple track reports, using the first one ignoring all others.",
                    {{"trackReports", std::to_string(report->trackReports.size())}}, loggerSource_);
  }
  if (!playlistWriter_) {
    logger_.warning("No playlist writer available to append segment to, dropping segment.",
                    {{"segmentCount", std::to_string(segmentCount_)}}, "strovel");
    return;
  }
  const media::SegmentTrackReport& track = report->trackReports.front();
  MediaPlaylistWriter::Segment segment{filename, track.earliestPresentationTimeStamp,
                                       track.duration, byteCount, std::nullopt};
  // Has to be read before writeSegment(), which marks the playlist as published.
  // playlistPublished_ thus runs after the first successful publication of a playlist writer and
  // not for its later segments.
  const bool firstPublication = !playlistWriter_->isPublished();
  try {
    playlistWriter_->writeSegment(segment);
  } catch (const std::exception& error) {
    logger_.error("Error appending to media playlist writer", {{"error", error.what()}},
                  loggerSource_);
    // If only the publishing failed, the playlist writer already holds this segment, and close()
    // still lists it.
    listingStopped_ = true;
    abortRecording(std::current_exception());
    return;
  }
  logger_.info("Appending " + filename + ": " + mediaTimeText(track.earliestPresentationTimeStamp),
               {}, loggerSource_);
  if (firstPublication && playlistPublished_) playlistPublished_();
}

// Returns true when the playlist is in place, and false when nothing was kept and the written
// segments were removed. An exception from close() passes through and leaves the segment files
// alone, since the playlist as last published may name them.
bool SegmentedAssetWriterDelegate::writePlaylist() {
  if (!playlistWriter_) {
    if (listingStopped_) {
      // The initialization segment could not be written: the failure was reported already.
      removeWrittenSegments();
      return false;
    }
    logger_.error("Unable to write playlist, playlist writer was never created.",
                  {{"segmentCount", std::to_string(segmentCount_)}}, loggerSource_);
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Unable to write playlist, playlist writer was never created.");
  }
  // close() returns false only when no media segment was listed, for instance when just the
  // initialization segment arrived.
  if (playlistWriter_->close()) return true;
  logger_.warning("No media segment was listed, publishing no playlist.",
                  {{"playlist", playlistURL().filename().string()},
                   {"segmentCount", std::to_string(segmentCount_)}},
                  loggerSource_);
  removeWrittenSegments();
  return false;
}

void SegmentedAssetWriterDelegate::removeWrittenSegments() {
  for (const auto& url : writtenSegments_) {
    // With the error_code overload a failed removal does not throw, so the remaining files are
    // still tried.
    std::error_code error;
    std::filesystem::remove(url, error);
    if (error) {
      logger_.error("Failed to remove a segment no playlist names.",
                    {{"segment", url.filename().string()}, {"error", error.message()}},
                    loggerSource_);
    } else {
      logger_.notice("Removed a segment no playlist names.", {{"segment", url.filename().string()}},
                     loggerSource_);
    }
  }
  // Emptied so that a second call finds nothing to remove.
  writtenSegments_.clear();
}

}  // namespace strovel
