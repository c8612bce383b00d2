/*
 * Moves samples one at a time from a source into a writer input, whenever the input is ready for
 * more, and reports the outcome through a future. A reader is wrapped as such a source, but also
 * kept so that its failure can be told from a normal end. Every ending marks the input as finished
 * and settles the future once.
 */
#include "halvard/media/SamplePump.h"

#include "halvard/media/MediaError.h"

namespace halvard::media {

using platform::media::MediaType;
using platform::media::PlatformError;

// Gives text such as "Cannot write [posix 5], underlying: ..." and goes one level down; deeper
// causes are not listed.
std::string describeWriterError(const PlatformError& error) {
  auto one = [](const PlatformError& e) {
    return e.localizedDescription() + " [" + e.domain() + " " + std::to_string(e.code()) + "]";
  };
  std::string text = one(error);
  if (error.underlying()) text += ", underlying: " + one(*error.underlying());
  return text;
}

// The source returns an empty optional at its end and may throw to report a failure, which reaches
// the future.
SamplePump::SamplePump(Source next, std::shared_ptr<platform::media::AssetWriterInput> input)
    : next_(std::move(next)), input_(std::move(input)) {}

// The source is built from the member, as the parameter has already been moved from. It captures
// the reader itself, not the pump.
SamplePump::SamplePump(std::shared_ptr<platform::media::AssetReader> output,
                       std::shared_ptr<platform::media::AssetWriterInput> input)
    : reader_(std::move(output)), input_(std::move(input)) {
  next_ = [reader = reader_] { return reader->copyNextSampleBuffer(); };
}

// The block copies what it needs from the pump, so the pump may go before the run ends. The writer
// is held as a plain pointer and must outlive the run; null is allowed and only drops the status
// checks and the error detail.
std::future<void> SamplePump::run(const platform::media::AssetWriter* writer,
                                  std::function<void(platform::media::MediaTime)> onSample) const {
  // Shared because the block goes on using it after the function has returned.
  struct Run {
    std::promise<void> done;
    bool finished = false;  // touched only on the pump's queue
  };
  auto state = std::make_shared<Run>();
  std::future<void> result = state->done.get_future();
  const MediaType type = input_->mediaType();
  const std::string identifier = platform::media::mediaTypeIdentifier(type);
  const std::string kind = type == MediaType::audio   ? "audio"
                           : type == MediaType::video ? "video"
                                                      : identifier;
  // Called at the moment of failure, so the message carries the error the writer has by then.
  auto refusal = [writer, kind] {
    std::string detail;
    if (writer) {
      if (auto error = writer->error()) {
        detail = ": the writer failed (" + describeWriterError(*error) + ")";
      }
    }
    return MediaError::unwritable("an " + kind + " sample was refused" + detail);
  };
  // The unknown status passes here and in the block, so only a writer that is past writing counts
  // as stopped.
  if (writer && writer->status() != platform::media::WriterStatus::writing &&
      writer->status() != platform::media::WriterStatus::unknown) {
    // The input will never be ready again: waiting for it would never end.
    input_->markAsFinished();
    state->done.set_exception(std::make_exception_ptr(refusal()));
    return result;
  }
  auto block = [state, next = next_, reader = reader_, input = input_, writer, refusal,
                onSample = std::move(onSample)] {
    // A further call after the end must do nothing, as settling a promise twice throws.
    if (state->finished) return;
    // The promise is settled last, so whoever waits on the future finds the input already marked
    // as finished.
    auto end = [&](std::exception_ptr failure) {
      state->finished = true;
      input->markAsFinished();
      if (failure) {
        state->done.set_exception(failure);
      } else {
        state->done.set_value();
      }
    };
    // When the input is full the loop just leaves; the block is called again once there is room.
    while (input->isReadyForMoreMediaData()) {
      std::optional<platform::media::SampleBuffer> sample;
      try {
        sample = next();
      } catch (...) {
        end(std::current_exception());
        return;
      }
      if (!sample) {
        // A reader returns no sample both at its end and on failure, so its status decides which
        // it was.
        if (reader && reader->status() == platform::media::ReaderStatus::failed) {
          auto error = reader->error();
          end(std::make_exception_ptr(MediaError::unreadable(
              reader->asset()->path().empty() ? reader->asset()->url() : reader->asset()->path(),
              error ? error->localizedDescription() : "")));
          return;
        }
        end(nullptr);
        return;
      }
      // Called before the append, so it also sees a sample that the writer then refuses.
      if (onSample) onSample(sample->presentationTimeStamp());
      if (!input->append(*sample)) {
        end(std::make_exception_ptr(refusal()));
        return;
      }
      if (state->finished) return;
    }
    // Not ready because the writer stopped (cancelled or failed): it never will be again.
    if (writer && writer->status() != platform::media::WriterStatus::writing &&
        writer->status() != platform::media::WriterStatus::unknown) {
      end(std::make_exception_ptr(refusal()));
    }
  };
  input_->requestMediaDataWhenReady("Media.SamplePump." + identifier, std::move(block));
  return result;
}

}  // namespace halvard::media
