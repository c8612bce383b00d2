/*
 * Encodes interleaved float audio to AAC or Apple Lossless through the media asset writer. The
 * constructor starts the writer and a session at time zero, write() appends blocks stamped from a
 * running frame count, and finish() ends the session at that count. Failures surface as the
 * writer's own error when it has one.
 */
#include "platform/audio/CompressedAudioFileWriter.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/PlatformError.h"
#include "platform/media/SampleBuffer.h"

namespace platform::audio {

namespace media = platform::media;

CompressedAudioFileWriter::CompressedAudioFileWriter(int fd, std::string path,
                                                     media::WriterOutputSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {
  if ((settings_.codec != "aac" && settings_.codec != "alac") || settings_.sampleRate <= 0 ||
      settings_.channelCount <= 0) {
    throw media::PlatformError::media(media::PlatformError::kCodeInvalidArgument,
                                      path_ + ": not an AAC or Apple Lossless format");
  }
  writer_ = std::make_unique<media::AssetWriter>(fd, path_, "ipod");
  input_ = std::make_shared<media::AssetWriterInput>(media::MediaType::audio, settings_);
  writer_->addInput(input_);
  if (!writer_->startWriting()) throwFailure();
  writer_->startSession(media::MediaTime::zero());
}

CompressedAudioFileWriter::~CompressedAudioFileWriter() {
  // A writer dropped without finish() is cancelled rather than completed.
  if (writer_ && !finished_ && writer_->status() == media::WriterStatus::writing) {
    writer_->cancelWriting();
  }
}

void CompressedAudioFileWriter::write(const float* frames, int64_t count) {
  if (finished_) {
    throw media::PlatformError::media(media::PlatformError::kCodeState, path_ + ": finished");
  }
  if (count <= 0) return;
  const int channels = settings_.channelCount;
  // The count is in frames, so 256 stereo frames copy 512 floats.
  std::vector<float> samples(frames, frames + count * channels);
  auto sample = media::SampleBuffer::audio(std::move(samples), channels, settings_.sampleRate,
                                           media::MediaTime(written_, settings_.sampleRate));
  // The encoder's queue is bounded: a full one refuses the block until it has room.
  while (!input_->append(sample)) {
    // Checked on each refusal, because a writer that has stopped would never make room and the
    // loop would not end.
    if (writer_->status() != media::WriterStatus::writing) throwFailure();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Advanced only after the block is accepted, so blocks follow each other exactly: at 48000 Hz,
  // after 4800 frames the next one starts at 0.1 s.
  written_ += count;
}

void CompressedAudioFileWriter::finish() {
  if (finished_) return;
  // Set before the work, so after a failed finish a second call returns quietly, write() refuses
  // and the destructor does not cancel.
  finished_ = true;
  writer_->endSession(media::MediaTime(written_, settings_.sampleRate));
  input_->markAsFinished();
  if (!writer_->finishWriting()) throwFailure();
}

void CompressedAudioFileWriter::throwFailure() const {
  if (auto error = writer_->error()) throw *error;
  throw media::PlatformError::media(media::PlatformError::kCodeState,
                                    path_ + ": the writer stopped");
}

}  // namespace platform::audio
