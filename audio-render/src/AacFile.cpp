#include "audio_render/AacFile.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/PlatformError.h>
#include <platform/media/SampleBuffer.h>

#include "audio_render/RenderFiles.h"

namespace audio_render {

namespace media = platform::media;

namespace {

media::PlatformError writerError(const media::AssetWriter& writer, const std::string& path) {
  return writer.error().value_or(
      media::PlatformError::media(media::PlatformError::kCodeState, "cannot write " + path));
}

}  // namespace

AacFile::AacFile(const std::string& path, int64_t bitRate)
    : path_(path),
      file_(std::make_unique<PendingFile>(UnsafeReadWriteFS::createPendingFile(path))) {
  // The writer writes through its own duplicate of the descriptor, made when it starts below.
  writer_ = std::make_unique<media::AssetWriter>(file_->fd(), path, "ipod");
  media::WriterOutputSettings settings;
  settings.mediaType = media::MediaType::audio;
  settings.codec = "aac";
  settings.sampleRate = 48000;
  settings.channelCount = 2;
  settings.audioBitRate = bitRate;
  input_ = std::make_shared<media::AssetWriterInput>(media::MediaType::audio, settings);
  writer_->addInput(input_);
  if (!writer_->startWriting()) throw writerError(*writer_, path_);
  writer_->startSession(media::MediaTime::zero());
}

AacFile::~AacFile() {
  if (writer_ && writer_->status() == media::WriterStatus::writing) writer_->cancelWriting();
}

void AacFile::write(const audio_chain::PCMBuffer& buffer) {
  const size_t n = static_cast<size_t>(buffer.frames());
  if (n == 0) return;
  std::vector<float> samples = interleaved(buffer);
  // Full scale is the most a player gives out: louder samples are clipped there, as it clips
  // them. The encoder takes no more (it spins for good on samples of 10^7, and refuses those of
  // 10^9 and louder).
  for (float& sample : samples) sample = std::clamp(sample, -1.0f, 1.0f);
  auto sample =
      media::SampleBuffer::audio(std::move(samples), 2, 48000, media::MediaTime(frames_, 48000));
  // The encoder's queue is bounded: a full queue refuses the sample until it has room.
  while (!input_->append(sample)) {
    if (writer_->status() != media::WriterStatus::writing) throw writerError(*writer_, path_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  frames_ += static_cast<int64_t>(n);
}

void AacFile::close() {
  writer_->endSession(media::MediaTime(frames_, 48000));
  input_->markAsFinished();
  if (!writer_->finishWriting()) throw writerError(*writer_, path_);
  file_->commit();
}

}  // namespace audio_render
