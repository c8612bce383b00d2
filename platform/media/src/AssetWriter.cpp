/*
 * Writes compressed samples into an mp4, mov or ipod container through libavformat, as a whole
 * movie, as a file grown fragment by fragment, or as segments handed to a delegate. Inputs are
 * added while the status is unknown; startWriting then opens the output and writes the header,
 * write and writeEncoded both feed muxLocked, and finishWriting joins the inputs' threads before
 * it writes the trailer. The mutex guards the status, the error, the session times and the muxer
 * while samples flow. Delegate calls, handler calls and input wake-ups happen after it is
 * released.
 */
#include "platform/media/AssetWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "Encoder.h"
#include "LibAv.h"

namespace platform::media {
namespace {

// The process's file-creation mask, read once (reading it means setting it back at once).
mode_t processUmask() {
  // The static is initialized once even when several threads arrive together, and later calls
  // return the stored value, so a mask changed afterwards is not seen.
  static const mode_t mask = [] {
    mode_t current = ::umask(022);
    ::umask(current);
    return current;
  }();
  return mask;
}

// A whole movie's writes, and how much of its start goes out sample by sample.
constexpr int kWholeMovieWriteBytes = 1 << 20;
// muxLocked compares this with the output position: below 65536 bytes each accepted sample is
// followed by a flush, beyond that the buffer fills up first.
constexpr int kSampleBySampleBytes = 1 << 16;

}  // namespace

std::string writerStatusName(WriterStatus status) {
  switch (status) {
    case WriterStatus::unknown:
      return "unknown";
    case WriterStatus::writing:
      return "writing";
    case WriterStatus::completed:
      return "completed";
    case WriterStatus::failed:
      return "failed";
    case WriterStatus::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new status is left out.
  return "unknown";
}

std::string segmentTypeName(SegmentType type) {
  switch (type) {
    case SegmentType::initialization:
      return "initialization";
    case SegmentType::separable:
      return "separable";
    default:
      return "unknown";
  }
}

// The I/O callbacks get this object's address as their opaque pointer, so it must not move while
// the I/O context lives; holding it by unique_ptr keeps the address fixed.
struct AssetWriter::Muxer {
  detail::OutputFormatPtr format;
  bool headerWritten = false;
  bool trailerWritten = false;

  // Segment mode: the muxer writes into `bytes` through a custom AVIOContext.
  std::vector<uint8_t> bytes;
  // True from the first packet after a cut until the next successful cut; cutSegmentLocked returns
  // at once when it is false, so no empty fragment is produced.
  bool fragmentOpen = false;
  // Time of the packet that opened the fragment, from which the interval is measured.
  // fragmentEarliest can be lower when frames are reordered, and fragmentDuration is the sum of
  // the packet durations.
  MediaTime fragmentStart;
  MediaTime fragmentEarliest;
  MediaTime fragmentDuration;
  std::optional<SegmentSampleInformation> fragmentFirstVideo;
  // A segment waiting for deliverSegments; the initialization segment has no report.
  struct Pending {
    SegmentData data;
    SegmentType type;
    std::optional<SegmentReport> report;
  };
  std::vector<Pending> pending;  // guarded by AssetWriter::mutex_

  // Copies the data out, because the I/O context reuses its buffer after the call.
  static int writeBytes(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<Muxer*>(opaque);
    self->bytes.insert(self->bytes.end(), buffer, buffer + size);
    return size;
  }
  // Call avio_flush first, or the tail of the data is still in the I/O context's buffer. The clear
  // puts the moved-from vector back into a known empty state for the next fragment.
  SegmentData takeBytes() {
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    bytes.clear();
    return data;
  }
  // The buffer is freed through the context, not through the pointer first allocated, because
  // libavformat may have replaced it. Both calls null their pointers, so a second call finds
  // nothing to do.
  void freeIO() {
    if (format && format->pb) {
      av_freep(&format->pb->buffer);
      avio_context_free(&format->pb);
    }
  }

  // File mode: the muxer writes the temporary file through the descriptor that created it, so
  // that the file written is the one made with O_EXCL, never a name opened again.
  int fd = -1;
  static int writeFile(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<Muxer*>(opaque);
    int done = 0;
    // A write may take only part of the data, so the loop goes on from what was accepted; an
    // interrupted call is simply repeated.
    while (done < size) {
      ssize_t n = ::write(self->fd, buffer + done, static_cast<size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }
  static int64_t seekFile(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Muxer*>(opaque);
    // With this flag libavformat asks for the file's size and expects the position to stay where
    // it is.
    if (whence == AVSEEK_SIZE) {
      struct stat info;
      return ::fstat(self->fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat bit that lseek does not know, so it is masked off.
    off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
  // Flushes and frees the file's I/O context and closes the file; later calls do nothing.
  // Returns 0 or the first failure as an AVERROR.
  int closeFile() {
    int err = 0;
    if (format && format->pb) {
      avio_flush(format->pb);
      // The error is read before freeIO because it is stored in the context that freeIO releases.
      err = format->pb->error;
      freeIO();
    }
    if (fd >= 0) {
      if (::close(fd) != 0 && err == 0) err = AVERROR(errno);
      // Reset even when close reports an error, so that a later call cannot close a number that
      // has since been given to another file.
      fd = -1;
    }
    return err;
  }
};

AssetWriter::AssetWriter(std::string path, std::string fileType)
    : path_(std::move(path)), fileType_(std::move(fileType)), muxer_(std::make_unique<Muxer>()) {
  const char* muxerName = nullptr;
  if (fileType_ == "mp4") muxerName = "mp4";
  if (fileType_ == "mov") muxerName = "mov";
  if (fileType_ == "ipod") muxerName = "ipod";
  if (!muxerName) {
    throw PlatformError::media(PlatformError::kCodeUnsupported,
                               "unsupported file type " + fileType_);
  }
  AVFormatContext* fc = nullptr;
  // The path is only recorded here; startWriting creates the file.
  int err = avformat_alloc_output_context2(&fc, nullptr, muxerName, path_.c_str());
  if (err < 0 || !fc) throw PlatformError::ffmpeg(err, "cannot make a " + fileType_ + " muxer");
  muxer_->format.reset(fc);
}

// The caller keeps its descriptor: startWriting works on a duplicate, and only that one is closed.
// No temporary file is made in this mode, so nothing is renamed or unlinked and the path serves
// error messages.
AssetWriter::AssetWriter(int fd, std::string path, std::string fileType)
    : AssetWriter(std::move(path), std::move(fileType)) {
  intoFd_ = fd;
}

AssetWriter::AssetWriter(SegmentedOutput output)
    : segmented_(output), fileType_("mp4"), muxer_(std::make_unique<Muxer>()) {
  // The isNumeric test is needed beside the comparison, since positive infinity is also greater
  // than zero.
  if (!(output.preferredOutputSegmentInterval > MediaTime::zero()) ||
      !output.preferredOutputSegmentInterval.isNumeric() ||
      !output.initialSegmentStartTime.isNumeric()) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "the segment interval must be a positive time");
  }
  AVFormatContext* fc = nullptr;
  int err = avformat_alloc_output_context2(&fc, nullptr, "mp4", nullptr);
  if (err < 0 || !fc) throw PlatformError::ffmpeg(err, "cannot make an mp4 muxer");
  muxer_->format.reset(fc);
}

// Stops writing, then ends the inputs' threads before the I/O context goes away, since a late
// write would still use it. All inputs are marked finished before the first join, so that no
// thread is left waiting for another input.
AssetWriter::~AssetWriter() {
  if (status() == WriterStatus::writing) cancelWriting();
  for (auto& input : inputs_) input->markAsFinished();
  for (auto& input : inputs_) {
    if (input->pullThread_.joinable()) input->pullThread_.join();
    input->joinEncoder();
  }
  if (segmented_) {
    muxer_->freeIO();
  } else {
    muxer_->closeFile();
  }
  // A fragmented file kept after a failure survives this, because keepFragmentedFile has already
  // cleared tempPath_.
  if (!tempPath_.empty() && status() != WriterStatus::completed) ::unlink(tempPath_.c_str());
}

bool AssetWriter::canApplyOutputSettings(const WriterOutputSettings& settings) const {
  if (!detail::validateOutputSettings(settings, nullptr)) return false;
  if (fileType_ == "ipod") return settings.codec == "aac" || settings.codec == "alac";
  // FFmpeg's MP4 muxer takes no uncompressed sound; QuickTime movies do.
  if (settings.codec == "pcm_s24le") return fileType_ == "mov";
  return true;
}

MediaTime AssetWriter::preferredOutputSegmentInterval() const {
  return segmented_ ? segmented_->preferredOutputSegmentInterval : MediaTime::invalid();
}

void AssetWriter::setDelegate(std::weak_ptr<AssetWriterDelegate> delegate) {
  delegate_ = std::move(delegate);
}

// Choosing an interval switches the writer to fragmented mode. It has to come before startWriting,
// which picks the buffer size, the I/O callbacks and the muxer flags from it.
void AssetWriter::setMovieFragmentInterval(MediaTime interval) {
  if (segmented_ || !(interval > MediaTime::zero()) || !interval.isNumeric()) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "a movie fragment interval is a positive time, in file mode");
  }
  if (status() != WriterStatus::unknown) {
    throw PlatformError::media(PlatformError::kCodeState, "fragments are chosen before writing");
  }
  movieFragmentInterval_ = interval;
}

void AssetWriter::setFragmentWrittenHandler(std::function<void()> handler) {
  fragmentWrittenHandler_ = std::move(handler);
}

int64_t AssetWriter::fragmentsWritten() const {
  std::lock_guard lock(mutex_);
  return fragmentsWritten_;
}

MediaTime AssetWriter::writtenEnd() const {
  std::lock_guard lock(mutex_);
  return writtenEnd_;
}

// Empty means a whole movie, which is how muxLocked and cutFragmentBefore tell that there is
// nothing to cut.
std::optional<MediaTime> AssetWriter::fragmentInterval() const {
  if (segmented_) return segmented_->preferredOutputSegmentInterval;
  return movieFragmentInterval_;
}

// Makes one muxer stream for each input. The stream index, the position in inputs_ and the
// position in lastTimes_ must stay the same number, because write, writeEncoded and
// slowestOtherInput use it for all of them.
void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
  if (!input || (!input->sourceFormatHint() && !input->isEncoding())) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "a writer input needs a source format or output settings");
  }
  if (status() != WriterStatus::unknown) {
    throw PlatformError::media(PlatformError::kCodeState, "inputs are added before writing");
  }
  if (segmented_ && !inputs_.empty()) {
    throw PlatformError::media(PlatformError::kCodeUnsupported, "segment mode takes one input");
  }
  if (movieFragmentInterval_ && !inputs_.empty()) {
    throw PlatformError::media(PlatformError::kCodeUnsupported,
                               "a fragmented file takes one input");
  }
  if (input->isEncoding() && !canApplyOutputSettings(*input->outputSettings())) {
    throw PlatformError::media(
        PlatformError::kCodeUnsupported,
        "the output settings cannot be applied: " + input->outputSettings()->debugDescription());
  }
  AVFormatContext* fc = muxer_->format.get();
  AVStream* st = avformat_new_stream(fc, nullptr);
  if (!st) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  if (input->isEncoding()) {
    // The encoder is opened before the stream is described, because the track format is copied
    // from its context.
    input->openEncoder(true);
    if (int err = avcodec_parameters_from_context(st->codecpar, input->encoder()->context());
        err < 0) {
      throw PlatformError::ffmpeg(err, "cannot copy the track format");
    }
  } else {
    const AVCodecParameters& source = input->sourceFormatHint()->parameters();
    if (int err = avcodec_parameters_copy(st->codecpar, &source); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot copy the track format");
    }
  }
  // ProRes names its flavour by its tag ('apco', 'apcs', 'apcn', 'apch', 'ap4h'); everything
  // else gets the file type's own tag.
  if (st->codecpar->codec_id != AV_CODEC_ID_PRORES) st->codecpar->codec_tag = 0;
  if (st->codecpar->codec_id == AV_CODEC_ID_HEVC) {
    // Left to itself the MP4 muxer would tag the track 'hev1'; 'hvc1' says that the parameter sets
    // are in the sample description, not in the samples.
    st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  }
  const int sampleRate = st->codecpar->sample_rate;
  // Audio ticks once per sample: at 48000 Hz a packet of 1024 samples lasts 1024 ticks. Everything
  // else starts from 90000, where a frame at 30 per second lasts 3000 ticks. A timescale given by
  // the input replaces either. The muxer may still change the time base when the header is
  // written, so later code reads it from the stream again.
  st->time_base = input->mediaType() == MediaType::audio && sampleRate > 0
                      ? AVRational{1, sampleRate}
                      : AVRational{1, 90000};
  if (const int32_t timescale = input->mediaTimeScale(); timescale > 0) {
    st->time_base = AVRational{1, timescale};
  }
  if (const AffineTransform t = input->transform(); t != AffineTransform{}) {
    // The display matrix in 16.16 fixed point, with the 2.30 homogeneous entry.
    auto* m = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (!m) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
    // 1.0 becomes 65536 and -0.5 becomes -32768. A quarter turn with a=0, b=1, c=-1, d=0 therefore
    // starts the matrix with 0, 65536, 0, -65536, 0, 0.
    auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    const int32_t entries[9] = {fixed(t.a), fixed(t.b),  0,           fixed(t.c), fixed(t.d),
                                0,          fixed(t.tx), fixed(t.ty), 1 << 30};
    std::copy(std::begin(entries), std::end(entries), m);
  }
  input->attach(this, st->index);
  inputs_.push_back(std::move(input));
  std::lock_guard lock(mutex_);
  // An input that has written nothing yet counts as behind every other one in slowestOtherInput.
  lastTimes_.push_back(MediaTime::negativeInfinity());
}

// Opens the output for the chosen mode and writes the header. Any PlatformError on the way goes
// through fail, which stores it, and the result is false. A second call returns false and changes
// nothing.
bool AssetWriter::startWriting() {
  if (status() != WriterStatus::unknown) return false;
  try {
    AVFormatContext* fc = muxer_->format.get();
    AVDictionary* options = nullptr;
    if (segmented_) {
      constexpr int kBufferSize = 1 << 16;
      auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
      if (!buffer) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
      // No seek callback is given, so the muxer has to produce output that never goes back to
      // patch earlier bytes, which the fragment flags below provide.
      fc->pb = avio_alloc_context(buffer, kBufferSize, 1, muxer_.get(), nullptr, &Muxer::writeBytes,
                                  nullptr);
      if (!fc->pb) {
        // The context did not take the buffer over, so it is still ours to free.
        av_free(buffer);
        throw PlatformError::media(PlatformError::kCodeState, "out of memory");
      }
      fc->flags |= AVFMT_FLAG_CUSTOM_IO;
      // frag_custom leaves the cuts to cutSegmentLocked, and empty_moov lets the header go out
      // before any sample is known. default_base_moof makes offsets relative to their own
      // fragment, so a segment does not depend on the bytes before it.
      av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
    } else if (intoFd_ >= 0) {
      muxer_->fd = ::fcntl(intoFd_, F_DUPFD_CLOEXEC, 0);
      if (muxer_->fd < 0) throw PlatformError::posix(errno, path_);
    } else {
      // Beside the target under a name of our own, renamed into place when complete.
      std::string pattern = path_ + ".partial-XXXXXX";
      // mkostemp writes the chosen name into the string itself. Being in the target's directory
      // lets the later rename replace the target in one step.
      int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) throw PlatformError::posix(errno, path_);
      // mkostemp makes the file private; the finished movie gets the usual mode instead.
      ::fchmod(fd, 0666 & ~processUmask());
      // Set only once the file exists, so the clean-up unlinks nothing but a file created here.
      tempPath_ = pattern;
      muxer_->fd = fd;
    }
    if (!segmented_) {
      // A whole movie goes to the disk in writes of a mebibyte (past its start, see muxLocked):
      // the muxer flushes only when its buffer is full.
      const int bufferSize = movieFragmentInterval_ ? 1 << 16 : kWholeMovieWriteBytes;
      auto* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bufferSize)));
      if (!buffer) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
      // A fragmented file is gathered in memory one fragment at a time and appended whole.
      fc->pb = movieFragmentInterval_
                   ? avio_alloc_context(buffer, bufferSize, 1, muxer_.get(), nullptr,
                                        &Muxer::writeBytes, nullptr)
                   : avio_alloc_context(buffer, bufferSize, 1, muxer_.get(), nullptr,
                                        &Muxer::writeFile, &Muxer::seekFile);
      if (!fc->pb) {
        av_free(buffer);
        throw PlatformError::media(PlatformError::kCodeState, "out of memory");
      }
      fc->flags |= AVFMT_FLAG_CUSTOM_IO;
      if (movieFragmentInterval_) {
        av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer",
                    0);
      } else {
        // Without this libavformat may flush after each packet, and the large buffer would never
        // fill.
        fc->flush_packets = 0;
        if (optimizeForNetworkUse_) av_dict_set(&options, "movflags", "+faststart", 0);
      }
    }
    detail::quietLibAvInformation();
    int err = avformat_write_header(fc, &options);
    // Freed before the error check, so that a failed header does not leak the options.
    av_dict_free(&options);
    if (err < 0) throw PlatformError::ffmpeg(err, "cannot start " + (segmented_ ? "" : path_));
    muxer_->headerWritten = true;
    if (segmented_) {
      // The header is still in the I/O buffer until this flush; takeBytes would miss it otherwise.
      avio_flush(fc->pb);
      std::lock_guard lock(mutex_);
      // Only queued here; deliverSegments hands it out below, when the lock is free and the status
      // is already writing.
      muxer_->pending.push_back({muxer_->takeBytes(), SegmentType::initialization, std::nullopt});
    } else if (movieFragmentInterval_) {
      avio_flush(fc->pb);
      std::lock_guard lock(mutex_);
      // The file starts as a whole movie of no samples.
      if (int err = appendToFileLocked(*muxer_->takeBytes()); err != 0) {
        throw PlatformError::posix(err, path_);
      }
    }
  } catch (const PlatformError& error) {
    fail(error);
    return false;
  }
  {
    // The status changes before the encoder threads start, because writeEncoded refuses packets in
    // any other state.
    std::lock_guard lock(mutex_);
    status_ = WriterStatus::writing;
  }
  for (auto& input : inputs_) {
    if (input->isEncoding()) input->startEncoderThread();
  }
  deliverSegments();
  inputStateChanged();
  return true;
}

// The first numeric time wins and later calls are ignored, whereas endSession keeps the last
// numeric time it was given.
void AssetWriter::startSession(MediaTime time) {
  std::lock_guard lock(mutex_);
  if (!sessionStart_ && time.isNumeric()) sessionStart_ = time;
}

void AssetWriter::endSession(MediaTime time) {
  std::lock_guard lock(mutex_);
  if (time.isNumeric()) sessionEnd_ = time;
}

std::optional<MediaTime> AssetWriter::sessionEnd() const {
  std::lock_guard lock(mutex_);
  return sessionEnd_;
}

// Moves a sample from the source timeline to the output's. With a session start of 10 s, a sample
// at 12.5 s is written at 2.5 s, or at 6.5 s in segment mode with an initial start of 4 s. Before
// a session is started times pass unchanged. It takes the mutex, so write calls it before locking.
MediaTime AssetWriter::writtenTime(const MediaTime& sampleTime) const {
  std::optional<MediaTime> start;
  {
    std::lock_guard lock(mutex_);
    start = sessionStart_;
  }
  const MediaTime base = segmented_ ? segmented_->initialSegmentStartTime : MediaTime::zero();
  if (!start) return sampleTime;
  return sampleTime - *start + base;
}

bool AssetWriter::isWriting() const {
  std::lock_guard lock(mutex_);
  return status_ == WriterStatus::writing;
}

// Returns the last written time of the input furthest behind, leaving out the given stream and
// finished inputs. With inputs at 3 s, 5 s and 4 s, stream 0 gets 4 s. Positive infinity means
// there is no other input to wait for.
MediaTime AssetWriter::slowestOtherInput(int streamIndex) const {
  MediaTime slowest = MediaTime::positiveInfinity();
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (static_cast<int>(i) == streamIndex || inputs_[i]->isFinished()) continue;
    std::lock_guard lock(mutex_);
    slowest = std::min(slowest, lastTimes_[i]);
  }
  return slowest;
}

void AssetWriter::inputStateChanged() {
  for (auto& input : inputs_) input->wake();
}

// Ends the open fragment and either appends it to the file or queues it for the delegate. The
// caller holds mutex_, so a failure is stored directly; fail would lock again.
void AssetWriter::cutSegmentLocked() {
  Muxer& m = *muxer_;
  if (!m.fragmentOpen) return;
  AVFormatContext* fc = m.format.get();
  // A null packet makes the muxer write out the fragment it has gathered, and the flush then moves
  // the last bytes into Muxer::bytes.
  int err = av_write_frame(fc, nullptr);
  avio_flush(fc->pb);
  if (err < 0) {
    status_ = WriterStatus::failed;
    error_ = PlatformError::ffmpeg(err, "cannot write a segment");
    return;
  }
  m.fragmentOpen = false;
  if (!segmented_) {
    if (int failure = appendToFileLocked(*m.takeBytes()); failure != 0) {
      status_ = WriterStatus::failed;
      error_ = PlatformError::posix(failure, path_);
    } else {
      // Counted only after the whole fragment has been appended, so the handler is never told of
      // one that is missing from the file.
      ++fragmentsWritten_;
      // A fragment whose earliest time is 4 s and whose packets last 2 s in total ends at 6 s; the
      // maximum keeps the value from going backwards.
      writtenEnd_ = std::max(writtenEnd_, m.fragmentEarliest + m.fragmentDuration);
    }
    m.fragmentFirstVideo.reset();
    return;
  }
  SegmentReport report;
  // One track report is enough, since segment mode takes one input.
  report.trackReports.push_back({m.fragmentEarliest, m.fragmentDuration, m.fragmentFirstVideo});
  m.pending.push_back({m.takeBytes(), SegmentType::separable, std::move(report)});
  m.fragmentFirstVideo.reset();
}

// Appends a block at fileEnd_ and returns 0 or a plain errno, not an AVERROR. fileEnd_ moves only
// after the whole block is written: if it is 1000 and a block of 500 fails after 200 bytes, the
// file is cut back to 1000. pwrite names its offset, so the descriptor's own position does not
// matter.
int AssetWriter::appendToFileLocked(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(muxer_->fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(fileEnd_ + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts nothing without an error counts as EIO; repeating it could loop
      // forever.
      const int err = n < 0 ? errno : EIO;
      // What the failed write left is cut off again: the file ends with its last whole fragment.
      [[maybe_unused]] const int cut = ::ftruncate(muxer_->fd, static_cast<off_t>(fileEnd_));
      return err;
    }
    done += static_cast<size_t>(n);
  }
  fileEnd_ += static_cast<int64_t>(bytes.size());
  return 0;
}

// Closes the open fragment ahead of a sample at the given output time. With an interval of 2 s and
// a fragment started at 4 s, 5.9 s leaves it open and 6 s cuts it.
void AssetWriter::cutFragmentBefore(const MediaTime& time) {
  const std::optional<MediaTime> interval = fragmentInterval();
  if (!interval) return;
  {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::writing || !muxer_->fragmentOpen) return;
    if (time - muxer_->fragmentStart < *interval) return;
    cutSegmentLocked();
  }
  deliverSegments();
}

void AssetWriter::notifyFragmentsWritten() {
  int64_t fresh = 0;
  {
    std::lock_guard lock(mutex_);
    // The new fragments are claimed under the lock, so two threads cannot announce the same one.
    // With 5 written and 3 notified the handler runs twice, outside the lock.
    fresh = fragmentsWritten_ - fragmentsNotified_;
    fragmentsNotified_ = fragmentsWritten_;
  }
  if (!fragmentWrittenHandler_) return;
  for (int64_t i = 0; i < fresh; ++i) fragmentWrittenHandler_();
}

// Sends one packet to the muxer and cuts fragments on the way. The caller holds mutex_ and has
// already set the packet's times in the stream's time base.
int AssetWriter::muxLocked(AVPacket* packet) {
  AVFormatContext* fc = muxer_->format.get();
  const std::optional<MediaTime> interval = fragmentInterval();
  if (!interval) {
    // This call takes over the packet's reference and leaves the packet blank, so callers must not
    // read its fields afterwards.
    int err = av_interleaved_write_frame(fc, packet);
    // The start of a whole movie goes out sample by sample, so that a file system that refuses
    // the file early (a size limit, a full disk) refuses the sample that met it, not the finish.
    if (err >= 0 && fc->pb && avio_tell(fc->pb) < kSampleBySampleBytes) {
      avio_flush(fc->pb);
      // avio_flush returns nothing; its failure shows only in the context's error field.
      if (fc->pb->error < 0) err = fc->pb->error;
    }
    return err;
  }
  Muxer& m = *muxer_;
  AVStream* st = fc->streams[packet->stream_index];
  MediaTime pts = detail::toMediaTime(packet->pts, st->time_base);
  MediaTime duration = detail::toMediaTime(packet->duration, st->time_base);
  const bool key = packet->flags & AV_PKT_FLAG_KEY;
  // A cut here waits for a key packet, so that the next fragment can be decoded from its start.
  // With an interval of 6 s and key frames every 4 s, the one at 4 s is too early and the cut
  // falls at 8 s.
  if (m.fragmentOpen && key && pts - m.fragmentStart >= *interval) {
    cutSegmentLocked();
    // The cut has already stored its own error, and the callers replace it only while the status
    // is still writing.
    if (status_ != WriterStatus::writing) return AVERROR_EXTERNAL;
  }
  if (!m.fragmentOpen) {
    m.fragmentOpen = true;
    m.fragmentStart = pts;
    m.fragmentEarliest = pts;
    m.fragmentDuration = MediaTime(0, st->time_base.den);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      m.fragmentFirstVideo = SegmentSampleInformation{pts, 0, packet->size, key};
    }
  }
  // Reordered frames can follow the opening packet with lower times: after a key frame at 10 s,
  // one shown at 9.9 s moves the earliest time back.
  m.fragmentEarliest = std::min(m.fragmentEarliest, pts);
  if (duration.isNumeric()) m.fragmentDuration = m.fragmentDuration + duration;
  // With a single stream no interleaving is needed, and the packet reaches the muxer at once, so a
  // cut finds it in the right fragment.
  return av_write_frame(fc, packet);
}

// Writes an already compressed sample. It works on a new packet that shares the data by reference,
// so the sample keeps its own timestamps and stream index.
bool AssetWriter::write(int streamIndex, const SampleBuffer& sample) {
  const AVPacket* source = sample.packet();
  {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::writing) return false;
  }
  if (!source) {
    fail(PlatformError::media(PlatformError::kCodeUnsupported,
                              "only compressed samples can be written"));
    return false;
  }
  detail::PacketPtr packet(av_packet_alloc());
  if (!packet || av_packet_ref(packet.get(), source) < 0) {
    fail(PlatformError::media(PlatformError::kCodeState, "out of memory"));
    return false;
  }
  const MediaTime pts = writtenTime(sample.presentationTimeStamp());
  // A missing decode time is passed on unshifted, and the packet then uses its presentation time
  // as decode time.
  const MediaTime dts = sample.decodeTimeStamp().isNumeric() ? writtenTime(sample.decodeTimeStamp())
                                                             : sample.decodeTimeStamp();
  bool ok = false;
  {
    std::lock_guard lock(mutex_);
    // Checked again because the lock was released in between, and another thread may have
    // cancelled or failed the writer.
    if (status_ != WriterStatus::writing) return false;
    AVFormatContext* fc = muxer_->format.get();
    AVStream* st = fc->streams[streamIndex];
    packet->stream_index = streamIndex;
    packet->pts = detail::toStreamTime(pts, st->time_base);
    packet->dts = dts.isNumeric() ? detail::toStreamTime(dts, st->time_base) : packet->pts;
    packet->duration =
        sample.duration().isNumeric() ? detail::toStreamTime(sample.duration(), st->time_base) : 0;
    packet->time_base = st->time_base;
    int err = muxLocked(packet.get());
    if (err < 0) {
      // A failed cut inside muxLocked has already set the status and a more exact error, which is
      // kept.
      if (status_ == WriterStatus::writing) {
        status_ = WriterStatus::failed;
        error_ = PlatformError::ffmpeg(err, "cannot write a sample to " + path_);
      }
    } else {
      MediaTime t = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp()
                                                         : sample.presentationTimeStamp();
      if (t.isNumeric()) lastTimes_[streamIndex] = t;
      ok = true;
    }
  }
  deliverSegments();
  inputStateChanged();
  return ok;
}

// Takes a packet whose time_base is already set and rewrites its times, time base and stream index
// in place. For instance, 1024 ticks at 1/48000 become 1920 at 1/90000.
bool AssetWriter::writeEncoded(int streamIndex, AVPacket* packet) {
  bool ok = false;
  {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::writing) return false;
    AVStream* st = muxer_->format->streams[streamIndex];
    av_packet_rescale_ts(packet, packet->time_base, st->time_base);
    packet->time_base = st->time_base;
    packet->stream_index = streamIndex;
    // Saved first, because muxLocked may leave the packet blank.
    const int64_t dts = packet->dts;
    int err = muxLocked(packet);
    if (err < 0) {
      if (status_ == WriterStatus::writing) {
        status_ = WriterStatus::failed;
        error_ = PlatformError::ffmpeg(err, "cannot write a sample");
      }
    } else {
      lastTimes_[streamIndex] = detail::toMediaTime(dts, st->time_base);
      ok = true;
    }
  }
  deliverSegments();
  return ok;
}

// Takes the queue under the lock and calls the delegate without it, so the delegate can ask the
// writer for its status. If the delegate is gone, the segments taken are dropped.
void AssetWriter::deliverSegments() {
  if (movieFragmentInterval_) {
    notifyFragmentsWritten();
    return;
  }
  std::vector<Muxer::Pending> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(muxer_->pending);
  }
  if (pending.empty()) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  for (auto& segment : pending) {
    delegate->didOutputSegmentData(*this, segment.data, segment.type, segment.report);
  }
}

bool AssetWriter::finishWriting() {
  const WriterStatus at = status();
  // A fragmented file that failed keeps its whole fragments: it is still closed and put in place.
  const bool keepsFailedFile = movieFragmentInterval_ && at == WriterStatus::failed &&
                               muxer_->headerWritten && !muxer_->trailerWritten;
  if (at != WriterStatus::writing && !keepsFailedFile) return false;
  // All inputs are marked before any join, since slowestOtherInput stops counting an input once it
  // is finished. The mutex is not held here, because the threads need it to write their last
  // samples.
  for (auto& input : inputs_) input->markAsFinished();
  for (auto& input : inputs_) {
    if (input->pullThread_.joinable()) input->pullThread_.join();
    input->joinEncoder();
  }
  AVFormatContext* fc = muxer_->format.get();
  if (movieFragmentInterval_) {
    bool ok = false;
    {
      std::lock_guard lock(mutex_);
      // The status is read again, as a last sample written during the joins may have failed the
      // writer.
      if (status_ == WriterStatus::writing) {
        cutSegmentLocked();
        if (status_ == WriterStatus::writing) {
          int err = av_write_trailer(fc);
          avio_flush(fc->pb);
          if (err < 0) {
            status_ = WriterStatus::failed;
            error_ = PlatformError::ffmpeg(err, "cannot finish " + path_);
          } else if (int failure = appendToFileLocked(*muxer_->takeBytes()); failure != 0) {
            status_ = WriterStatus::failed;
            error_ = PlatformError::posix(failure, path_);
          } else {
            ok = true;
          }
        }
      }
      // Set after a failure too, so that a second finishWriting returns false instead of closing
      // the file again.
      muxer_->trailerWritten = true;
    }
    notifyFragmentsWritten();
    // The result stays false for a writer that failed, even when its whole fragments are kept in
    // place.
    if (!keepFragmentedFile()) ok = false;
    std::lock_guard lock(mutex_);
    if (ok) status_ = WriterStatus::completed;
    return ok;
  }
  if (segmented_) {
    bool ok = false;
    {
      std::lock_guard lock(mutex_);
      if (status_ == WriterStatus::writing) {
        cutSegmentLocked();
        if (status_ == WriterStatus::writing) {
          int err = av_write_trailer(fc);
          muxer_->trailerWritten = true;
          muxer_->bytes.clear();  // nothing follows the last fragment
          if (err < 0) {
            status_ = WriterStatus::failed;
            error_ = PlatformError::ffmpeg(err, "cannot finish the segments");
          } else {
            status_ = WriterStatus::completed;
            ok = true;
          }
        }
      }
    }
    deliverSegments();
    if (!ok) inputStateChanged();
    return ok;
  }
  try {
    std::lock_guard lock(mutex_);
    // The threads joined above may have failed the writer; the temporary file is then left to the
    // destructor.
    if (status_ != WriterStatus::writing) return false;
    if (optimizeForNetworkUse_) {
      // Moving the index to the front reads the written file again through the muxer's file
      // name: name the very file being written, never a path that could be another.
      av_freep(&fc->url);
      fc->url = av_strdup(("/proc/self/fd/" + std::to_string(muxer_->fd)).c_str());
      if (!fc->url) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
    }
    if (int err = av_write_trailer(fc); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot finish " + path_);
    }
    muxer_->trailerWritten = true;
    // Closing comes before the rename, so that an error reported only by the last flush or by
    // close keeps the file from reaching its final name.
    if (int err = muxer_->closeFile(); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot finish " + path_);
    }
    if (!tempPath_.empty() && ::rename(tempPath_.c_str(), path_.c_str()) != 0) {
      throw PlatformError::posix(errno, path_);
    }
    status_ = WriterStatus::completed;
    return true;
  } catch (const PlatformError& error) {
    // The lock was released when the exception left the try block, so fail can take it.
    fail(error);
  }
  muxer_->closeFile();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  return false;
}

// Closes a fragmented file and moves it to its final name or removes it; returns whether it was
// kept. If the third fragment failed, the first two are still kept. A file with no fragments is
// kept only when nothing went wrong.
bool AssetWriter::keepFragmentedFile() {
  const int closeError = muxer_->closeFile();
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    if (closeError < 0 && status_ == WriterStatus::writing) {
      status_ = WriterStatus::failed;
      error_ = PlatformError::ffmpeg(closeError, "cannot finish " + path_);
    }
    // A file of the whole fragments written: in place, even after a failure, unless it holds
    // no media at all.
    kept = fragmentsWritten_ > 0 || (status_ == WriterStatus::writing && closeError >= 0);
  }
  // A file written through the caller's descriptor has no temporary name to move or remove.
  if (tempPath_.empty()) return kept;
  if (kept && ::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    // Saved at once, because later calls may change errno.
    const int err = errno;
    kept = false;
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::writing) {
      status_ = WriterStatus::failed;
      error_ = PlatformError::posix(err, path_);
    }
  }
  if (!kept) ::unlink(tempPath_.c_str());
  // Cleared so that the destructor does not unlink the name again.
  tempPath_.clear();
  return kept;
}

// Has no effect on a completed or failed writer. Cancelling before the start also counts, since
// startWriting then refuses to run. The wake-up lets waiting inputs notice the change.
void AssetWriter::cancelWriting() {
  {
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::completed || status_ == WriterStatus::failed) return;
    status_ = WriterStatus::cancelled;
  }
  inputStateChanged();
}

WriterStatus AssetWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<PlatformError> AssetWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// The first failure is kept and later ones are ignored, as is any after completion. It locks
// mutex_, so it must be called without it; code already holding the lock sets status_ and error_
// itself.
void AssetWriter::fail(const PlatformError& error) {
  {
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::failed || status_ == WriterStatus::completed) return;
    status_ = WriterStatus::failed;
    error_ = error;
  }
  inputStateChanged();
}

}  // namespace platform::media
