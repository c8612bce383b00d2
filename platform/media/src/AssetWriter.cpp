#include "platform/media/AssetWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "LibAv.h"

namespace platform::media {

struct AssetWriter::Muxer {
  detail::OutputFormatPtr format;
  bool headerWritten = false;
  bool trailerWritten = false;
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
  int err = avformat_alloc_output_context2(&fc, nullptr, muxerName, path_.c_str());
  if (err < 0 || !fc) throw PlatformError::ffmpeg(err, "cannot make a " + fileType_ + " muxer");
  muxer_->format.reset(fc);
}

AssetWriter::~AssetWriter() {
  if (status() == WriterStatus::writing) cancelWriting();
  for (auto& input : inputs_) input->markAsFinished();
  for (auto& input : inputs_) {
    if (input->pullThread_.joinable()) input->pullThread_.join();
  }
  if (muxer_->format && muxer_->format->pb) avio_closep(&muxer_->format->pb);
  if (!tempPath_.empty() && status() != WriterStatus::completed) ::unlink(tempPath_.c_str());
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
  if (!input || !input->sourceFormatHint()) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "a writer input needs a source format");
  }
  if (status() != WriterStatus::unknown) {
    throw PlatformError::media(PlatformError::kCodeState, "inputs are added before writing");
  }
  AVFormatContext* fc = muxer_->format.get();
  AVStream* st = avformat_new_stream(fc, nullptr);
  if (!st) throw PlatformError::media(PlatformError::kCodeState, "out of memory");
  const AVCodecParameters& source = input->sourceFormatHint()->parameters();
  if (int err = avcodec_parameters_copy(st->codecpar, &source); err < 0) {
    throw PlatformError::ffmpeg(err, "cannot copy the track format");
  }
  st->codecpar->codec_tag = 0;
  if (st->codecpar->codec_id == AV_CODEC_ID_HEVC) {
    st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  }
  st->time_base = input->mediaType() == MediaType::audio && source.sample_rate > 0
                      ? AVRational{1, source.sample_rate}
                      : AVRational{1, 90000};
  input->attach(this, st->index);
  inputs_.push_back(std::move(input));
  std::lock_guard lock(mutex_);
  lastTimes_.push_back(MediaTime::negativeInfinity());
}

bool AssetWriter::startWriting() {
  if (status() != WriterStatus::unknown) return false;
  try {
    // Beside the target under a name of our own, renamed into place when complete.
    std::string pattern = path_ + ".partial-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw PlatformError::posix(errno, path_);
    ::close(fd);
    tempPath_ = pattern;
    AVFormatContext* fc = muxer_->format.get();
    if (int err = avio_open(&fc->pb, tempPath_.c_str(), AVIO_FLAG_WRITE); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot write " + path_);
    }
    if (int err = avformat_write_header(fc, nullptr); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot start " + path_);
    }
    muxer_->headerWritten = true;
  } catch (const PlatformError& error) {
    fail(error);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    status_ = WriterStatus::writing;
  }
  inputStateChanged();
  return true;
}

void AssetWriter::startSession(MediaTime) {}

bool AssetWriter::isWriting() const {
  std::lock_guard lock(mutex_);
  return status_ == WriterStatus::writing;
}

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
  {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::writing) return false;
    AVFormatContext* fc = muxer_->format.get();
    AVStream* st = fc->streams[streamIndex];
    packet->stream_index = streamIndex;
    packet->pts = detail::toStreamTime(sample.presentationTimeStamp(), st->time_base);
    packet->dts = detail::toStreamTime(sample.decodeTimeStamp(), st->time_base);
    packet->duration =
        sample.duration().isNumeric() ? detail::toStreamTime(sample.duration(), st->time_base) : 0;
    packet->time_base = st->time_base;
    int err = av_interleaved_write_frame(fc, packet.get());
    if (err < 0) {
      status_ = WriterStatus::failed;
      error_ = PlatformError::ffmpeg(err, "cannot write a sample to " + path_);
    } else {
      MediaTime t = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp()
                                                         : sample.presentationTimeStamp();
      if (t.isNumeric()) lastTimes_[streamIndex] = t;
    }
    if (err < 0) return false;
  }
  inputStateChanged();
  return true;
}

bool AssetWriter::finishWriting() {
  if (status() != WriterStatus::writing) return false;
  for (auto& input : inputs_) input->markAsFinished();
  for (auto& input : inputs_) {
    if (input->pullThread_.joinable()) input->pullThread_.join();
  }
  AVFormatContext* fc = muxer_->format.get();
  try {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::writing) return false;
    if (int err = av_write_trailer(fc); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot finish " + path_);
    }
    muxer_->trailerWritten = true;
    if (int err = avio_closep(&fc->pb); err < 0) {
      throw PlatformError::ffmpeg(err, "cannot finish " + path_);
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) throw PlatformError::posix(errno, path_);
    status_ = WriterStatus::completed;
    return true;
  } catch (const PlatformError& error) {
    fail(error);
  }
  if (fc->pb) avio_closep(&fc->pb);
  ::unlink(tempPath_.c_str());
  return false;
}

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
