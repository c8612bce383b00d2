/*
 * Lets libavformat read a resource through a delegate. The constructor first asks for the length,
 * then builds an AVIOContext whose callbacks are readPacket() and seek(), which share position_. A
 * read either becomes a loading request that perform() posts to the delegate's queue and waits
 * for, or a direct call on the demuxing thread. The callbacks can return only error codes, so the
 * full error is kept for lastError().
 */
#include "ResourceIO.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "LibAv.h"

namespace platform::media::detail {
namespace {
// Sequential reads fill the whole buffer; the first read after a seek (and the first of all)
// asks for a little only, since a demuxer that seeks is mostly after a box header (the fragments
// of a recording are indexed by reading the header of each), not the bytes that follow it.
constexpr int kBufferSize = 1024 * 1024;
constexpr int kReadAfterSeek = 16 * 1024;
}  // namespace

ResourceIO::ResourceIO(std::shared_ptr<ResourceLoaderDelegate> delegate,
                       std::shared_ptr<DelegateQueue> queue, const std::atomic<bool>* stop)
    : delegate_(std::move(delegate)),
      queue_(std::move(queue)),
      direct_(delegate_->readsDirectly()),
      stop_(stop) {
  auto info = std::make_shared<LoadingRequest>(true, false);
  // Throwing here is before context_ exists, so there is no context to free although the
  // destructor will not run.
  if (auto error = perform(info)) throw *error;
  length_ = info->contentInformationRequest()->contentLength();
  context_ = makeReadContext(kBufferSize, this, &ResourceIO::readPacket, &ResourceIO::seek);
}

ResourceIO::~ResourceIO() { freeReadContext(context_); }

std::optional<PlatformError> ResourceIO::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void ResourceIO::cancel() {
  // The flag is set before inFlight_ is read, while perform() publishes inFlight_ before it reads
  // the flag. Whichever thread is first, the request gets cancelled; swapping either order would
  // let one slip through.
  cancelled_ = true;
  std::shared_ptr<LoadingRequest> request;
  {
    std::lock_guard lock(mutex_);
    request = inFlight_;
  }
  if (request) request->cancel();
}

std::optional<PlatformError> ResourceIO::perform(const std::shared_ptr<LoadingRequest>& request) {
  {
    std::lock_guard lock(mutex_);
    inFlight_ = request;
  }
  if (cancelled_ || (stop_ && stop_->load())) request->cancel();
  // Captures shared pointers and not this, because a cancelled wait can end before the queue gets
  // to the block, and the ResourceIO may be gone by then.
  queue_->async([delegate = delegate_, request] {
    if (request->isCancelled()) return;
    bool waits = false;
    try {
      waits = delegate->shouldWaitForLoadingOfRequestedResource(request);
    } catch (const PlatformError& error) {
      request->finishLoadingWithError(error);
      return;
    } catch (const std::exception& error) {
      request->finishLoadingWithError(
          PlatformError::media(PlatformError::kCodeState, error.what()));
      return;
    }
    if (!waits) {
      request->finishLoadingWithError(PlatformError::media(
          PlatformError::kCodeUnsupported, "the resource loader declined the request"));
    }
  });
  std::optional<PlatformError> error = request->waitUntilDone(stop_);
  // A cancelled request may carry no error of its own. Without this one, readPacket() would take
  // its empty data for the end of the resource.
  if (!error && request->isCancelled()) {
    error = PlatformError::media(PlatformError::kCodeCancelled, "cancelled");
  }
  std::lock_guard lock(mutex_);
  inFlight_.reset();
  // A later success does not clear the stored error.
  if (error) lastError_ = error;
  return error;
}

void ResourceIO::noteError(const PlatformError& error) {
  std::lock_guard lock(mutex_);
  lastError_ = error;
}

int ResourceIO::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<ResourceIO*>(opaque);
  if (self->length_ && self->position_ >= *self->length_) return AVERROR_EOF;
  if (self->afterSeek_) {
    self->afterSeek_ = false;
    // A short read is allowed, so the 1 MiB asked for is cut to 16 KiB once. Reads that follow on
    // from it use the full size.
    size = std::min(size, kReadAfterSeek);
  }
  if (self->direct_) return self->readDirectly(buffer, size);
  auto request = std::make_shared<LoadingRequest>(false, true, self->position_, size, false);
  if (self->perform(request)) return AVERROR(EIO);
  std::vector<uint8_t> data = request->takeData();
  if (data.empty()) return AVERROR_EOF;
  size_t n = std::min(data.size(), static_cast<size_t>(size));
  // Copies no more than fits the buffer, even if the delegate delivered more than was requested.
  std::memcpy(buffer, data.data(), n);
  self->position_ += static_cast<int64_t>(n);
  return static_cast<int>(n);
}

int ResourceIO::readDirectly(uint8_t* buffer, int size) {
  if (cancelled_ || (stop_ && stop_->load())) {
    noteError(PlatformError::media(PlatformError::kCodeCancelled, "cancelled"));
    return AVERROR(EIO);
  }
  size_t n = 0;
  // Exceptions are caught here because they must not pass through the C frames of libavformat that
  // called readPacket().
  try {
    n = delegate_->readDirectly(position_, {buffer, static_cast<size_t>(size)});
  } catch (const PlatformError& error) {
    noteError(error);
    return AVERROR(EIO);
  } catch (const std::exception& error) {
    noteError(PlatformError::media(PlatformError::kCodeState, error.what()));
    return AVERROR(EIO);
  }
  if (n == 0) return AVERROR_EOF;
  n = std::min(n, static_cast<size_t>(size));
  position_ += static_cast<int64_t>(n);
  return static_cast<int>(n);
}

int64_t ResourceIO::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<ResourceIO*>(opaque);
  // AVSEEK_FORCE is a flag added to whence, so it is removed before the switch compares values.
  whence &= ~AVSEEK_FORCE;
  switch (whence) {
    case AVSEEK_SIZE:
      // A size query returns the length and leaves the position alone.
      return self->length_ ? *self->length_ : AVERROR(ENOSYS);
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += self->position_;
      break;
    case SEEK_END:
      if (!self->length_) return AVERROR(ENOSYS);
      offset += *self->length_;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  // A seek to the current position keeps the next read at full size, as the data still follows on.
  if (offset != self->position_) self->afterSeek_ = true;
  self->position_ = offset;
  return offset;
}

}  // namespace platform::media::detail
