#include "halvard/audio_composition/ExportMuxer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include <platform/concurrency/CancellationHandler.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/ExportFile.h>

#include <halvard/media/InputFiles.h>
#include <halvard/media/SamplePump.h>
#include <halvard/media/VideoFile.h>

#include "halvard/audio_composition/AudioCompositionError.h"
#include "halvard/audio_composition/JoinedVideoTrack.h"
#include "halvard/audio_composition/MuxerAudioTrack.h"

namespace halvard::audio_composition {

namespace pm = platform::media;
using media::SamplePump;

namespace {

constexpr const char* kInfix = ".muxing";
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The extension of `path` without its dot, as written.
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::string descriptionOr(const std::optional<pm::PlatformError>& error, const char* fallback) {
  return error && !error->localizedDescription().empty() ? error->localizedDescription()
                                                         : std::string(fallback);
}

// One write of the movie into an open file; the destructor cancels whatever still runs.
class MuxWrite {
 public:
  MuxWrite(const std::vector<std::string>& videoPaths, const std::vector<std::string>& audioPaths,
           MuxAudioCodec codec, int fd, const std::string& outputPath, const std::string& fileType)
      : videoPaths_(videoPaths),
        audioPaths_(audioPaths),
        codec_(codec),
        fd_(fd),
        outputPath_(outputPath),
        fileType_(fileType) {}

  ~MuxWrite() {
    cancelReaders();
    if (writer_) writer_->cancelWriting();
  }

  void write(const std::function<void(double)>& onProgress) {
    // The segments, their formats and the video's length.
    struct Segment {
      std::shared_ptr<media::VideoFile> file;  // keeps an HLS recording's virtual movie alive
      std::shared_ptr<pm::Asset> asset;
      pm::AssetTrack track;
    };
    std::vector<Segment> segments;
    std::vector<FormatPtr> formats;
    pm::MediaTime total = pm::MediaTime::zero();
    for (const std::string& path : videoPaths_) {
      // A recording's HLS playlist (".m3u8") reads as one movie, like any other file.
      auto file = media::VideoFile::open(path);
      auto asset = file->makeAsset();
      auto tracks = asset->tracksWithMediaType(pm::MediaType::video);
      if (tracks.empty()) throw AudioCompositionError::muxFailed(path + " has no video");
      if (!tracks.front().format) {
        throw AudioCompositionError::muxFailed(path + " has no video format");
      }
      formats.push_back(tracks.front().format);
      total = total + tracks.front().timeRange.duration;
      segments.push_back({file, asset, tracks.front()});
    }
    const FormatPtr joined = joinedVideoFormat(formats);
    const pm::MediaTime videoLength =
        segments.size() == 1 ? segments.front().track.timeRange.start + total : total;
    if (!videoLength.isNumeric()) {
      throw AudioCompositionError::muxFailed(videoPaths_.front() + " has no video");
    }

    // The audio: copied, summed or none.
    auto passthrough = passthroughAudioTrack(audioPaths_, codec_);
    std::unique_ptr<SummedAudioSamples> summed;
    if (!passthrough && !audioPaths_.empty()) {
      summed = std::make_unique<SummedAudioSamples>(audioPaths_, videoLength);
    }

    // The video readers, in segment order.
    std::vector<std::shared_ptr<pm::AssetReader>> outputs;
    std::vector<pm::MediaTime> durations;
    std::vector<FormatPtr> replacements;
    for (size_t i = 0; i < segments.size(); ++i) {
      auto reader = std::make_shared<pm::AssetReader>(segments[i].asset);
      reader->addOutput(segments[i].track, pm::PassthroughOutput{});
      readers_.push_back(reader);
      outputs.push_back(reader);
      durations.push_back(segments[i].track.timeRange.duration);
      replacements.push_back(formats[i]->equals(*joined) ? nullptr : joined);
    }

    writer_ = std::make_unique<pm::AssetWriter>(fd_, outputPath_, fileType_);
    writer_->setShouldOptimizeForNetworkUse(true);
    auto videoInput = std::make_shared<pm::AssetWriterInput>(pm::MediaType::video, joined);
    videoInput->setExpectsMediaDataInRealTime(false);
    videoInput->setTransform(segments.front().track.preferredTransform);
    writer_->addInput(videoInput);
    auto videoSamples = std::make_shared<SegmentedVideoSamples>(
        std::move(outputs), std::move(durations), std::move(replacements));
    std::vector<SamplePump> pumps;
    pumps.emplace_back([videoSamples] { return videoSamples->next(); }, videoInput);

    if (passthrough) {
      auto reader = std::make_shared<pm::AssetReader>(passthrough->asset);
      reader->addOutput(passthrough->track, pm::PassthroughOutput{});
      readers_.push_back(reader);
      auto input =
          std::make_shared<pm::AssetWriterInput>(pm::MediaType::audio, passthrough->format);
      input->setExpectsMediaDataInRealTime(false);
      writer_->addInput(input);
      auto samples = std::make_shared<PassthroughAudioSamples>(reader, passthrough->track);
      pumps.emplace_back([samples] { return samples->next(); }, input);
    } else if (summed) {
      for (const auto& reader : summed->readers()) readers_.push_back(reader);
      auto input =
          std::make_shared<pm::AssetWriterInput>(pm::MediaType::audio, summedAudioSettings(codec_));
      input->setExpectsMediaDataInRealTime(false);
      writer_->addInput(input);
      std::shared_ptr<SummedAudioSamples> samples = std::move(summed);
      pumps.emplace_back([samples] { return samples->next(); }, input);
    }

    for (const auto& reader : readers_) {
      if (!reader->startReading()) {
        auto error = reader->error();
        cancelReaders();
        throw AudioCompositionError::muxFailed(descriptionOr(error, "a source would not read"));
      }
    }
    if (!writer_->startWriting()) {
      cancelReaders();
      throw AudioCompositionError::muxFailed(
          descriptionOr(writer_->error(), "the output would not open"));
    }
    writer_->startSession(pm::MediaTime::zero());

    const double divisor = std::max(videoLength.seconds(), 0.001);
    // The last step of 1 is the movie's being in place; a sample never reports it.
    const double belowOne = std::nextafter(1.0, 0.0);
    pump(pumps, [&](pm::MediaTime time) {
      if (onProgress) onProgress(std::min(time.seconds() / divisor, belowOne));
    });

    try {
      platform::concurrency::checkCancellation();
    } catch (...) {
      writer_->cancelWriting();
      throw;
    }
    for (const auto& reader : readers_) {
      if (reader->status() == pm::ReaderStatus::failed) {
        writer_->cancelWriting();
        throw AudioCompositionError::muxFailed(descriptionOr(reader->error(), "reading failed"));
      }
    }
    // A damaged movie can open with a video track that gives nothing: no movie to make.
    if (videoSamples->handedOut() == 0) {
      writer_->cancelWriting();
      throw AudioCompositionError::muxFailed(
          videoPaths_.size() == 1 ? videoPaths_.front() + " has no video sample that can be read"
                                  : "the video segments have no sample that can be read");
    }
    if (!writer_->finishWriting() || writer_->status() != pm::WriterStatus::completed) {
      throw AudioCompositionError::muxFailed(descriptionOr(writer_->error(), "writing failed"));
    }
  }

 private:
  void cancelReaders() {
    for (const auto& reader : readers_) reader->cancelReading();
  }

  // Runs every pump until all have ended. The first pump's observer is `onVideoSample`. When a
  // pump fails, the readers and the writer are cancelled so that the others end too (a failed
  // writer never asks for more), and the first failure is thrown once all have ended.
  void pump(const std::vector<SamplePump>& pumps,
            const std::function<void(pm::MediaTime)>& onVideoSample) {
    platform::concurrency::CancellationHandler onCancel([this] { cancelReaders(); });
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < pumps.size(); ++i) {
      runs.push_back(pumps[i].run(writer_.get(),
                                  i == 0 ? onVideoSample : std::function<void(pm::MediaTime)>()));
    }
    std::exception_ptr failure;
    std::vector<bool> done(runs.size(), false);
    size_t remaining = runs.size();
    while (remaining > 0) {
      for (size_t i = 0; i < runs.size(); ++i) {
        if (done[i] || runs[i].wait_for(kPollInterval) != std::future_status::ready) continue;
        done[i] = true;
        --remaining;
        try {
          runs[i].get();
        } catch (...) {
          if (!failure) {
            failure = std::current_exception();
            cancelReaders();
            writer_->cancelWriting();
          }
        }
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  const std::vector<std::string>& videoPaths_;
  const std::vector<std::string>& audioPaths_;
  const MuxAudioCodec codec_;
  const int fd_;
  const std::string& outputPath_;
  const std::string fileType_;
  std::vector<std::shared_ptr<pm::AssetReader>> readers_;
  std::unique_ptr<pm::AssetWriter> writer_;
};

}  // namespace

ExportMuxer::ExportMuxer(std::vector<std::string> videoPaths, std::vector<std::string> audioPaths,
                         std::string outputPath, MuxAudioCodec audioCodec)
    : videoPaths_(std::move(videoPaths)),
      audioPaths_(std::move(audioPaths)),
      outputPath_(std::move(outputPath)),
      audioCodec_(audioCodec) {}

void ExportMuxer::run(const std::function<void(double)>& onProgress) const {
  const std::string ext = extensionOf(outputPath_);
  const bool quickTime = lowercase(ext) == "mov";
  // Refused before any file is touched.
  if (videoPaths_.empty()) throw AudioCompositionError::muxFailed("no video");
  if (audioCodec_ == MuxAudioCodec::pcm && !audioPaths_.empty() && !quickTime) {
    throw AudioCompositionError::muxFailed("24-bit PCM audio needs a .mov output");
  }
  // The movie is made from every video and audio file (a recording's segments too): none of them
  // may be what it replaces.
  std::vector<std::string> inputs = videoPaths_;
  inputs.insert(inputs.end(), audioPaths_.begin(), audioPaths_.end());
  if (auto refusal = media::outputNamingAnInput(outputPath_, inputs)) {
    throw AudioCompositionError::muxFailed(*refusal);
  }
  // With the error its move would give, before anything is read.
  pm::checkExportTarget(outputPath_);
  const std::string suffix = ext.empty() ? "" : "." + ext;
  // Earlier builds used one fixed name per output; ours are unique, but a stale file of that
  // name (a regular file only) is still cleared.
  pm::removeFile(pm::fixedTemporaryPathBeside(outputPath_, kInfix, suffix));
  pm::ExportFile file = pm::ExportFile::createBeside(outputPath_, kInfix, suffix);
  {
    MuxWrite write(videoPaths_, audioPaths_, audioCodec_, file.descriptor(), outputPath_,
                   quickTime ? "mov" : "mp4");
    write.write(onProgress);
  }
  pm::moveAllIntoPlace({&file});
  if (onProgress) onProgress(1);
}

}  // namespace halvard::audio_composition
