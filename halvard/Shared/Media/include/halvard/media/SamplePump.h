// SamplePump: moves samples from a source into one writer input at the pace the writer asks
// for them, and ends when the source runs dry or the input refuses a sample.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"
#include "platform/media/SampleBuffer.h"

namespace halvard::media {

// "<description> [<domain> <code>]", then ", underlying: " and the same for one underlying
// error when there is one.
std::string describeWriterError(const platform::media::PlatformError& error);

class SamplePump {
 public:
  using Source = std::function<std::optional<platform::media::SampleBuffer>()>;

  // `next` returning nothing ends the run successfully.
  SamplePump(Source next, std::shared_ptr<platform::media::AssetWriterInput> input);
  // Reads the reader's one output. When the reader has failed by the time it runs dry, the run
  // fails with MediaError::unreadable (a cut-short source is never reported as a success).
  SamplePump(std::shared_ptr<platform::media::AssetReader> output,
             std::shared_ptr<platform::media::AssetWriterInput> input);

  // Feeds the input from its queue "Media.SamplePump.<vide|soun|...>" and resolves when the
  // input has been marked finished: with nothing when every sample went in, with
  // MediaError::unwritable when the input refused one ("an <kind> sample was refused" and the
  // writer's error when `writer` is given and has one), or with the source's failure.
  // `onSample` gets each sample's presentation time just before it is appended, on the pump's
  // queue. `writer` (may be null) must outlive the run. REQUIRES: the writer is writing (a
  // writer that has already stopped fails the run at once, as every sample would be refused).
  std::future<void> run(const platform::media::AssetWriter* writer,
                        std::function<void(platform::media::MediaTime)> onSample = {}) const;

 private:
  Source next_;
  std::shared_ptr<platform::media::AssetReader> reader_;
  std::shared_ptr<platform::media::AssetWriterInput> input_;
};

}  // namespace halvard::media
