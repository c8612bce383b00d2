#include "halvard/audio_mixing/MixFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <platform/concurrency/CancellationError.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>
#include <platform/media/ExportFile.h>
#include <platform/media/SampleBuffer.h>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"
#include "halvard/audio_mixing/MixRenderer.h"

namespace halvard::audio_mixing {

namespace pm = platform::media;

namespace {

constexpr const char* kInfix = ".mixing";
constexpr int kRate = static_cast<int>(MixFormat::sampleRate);

// The partial file of earlier versions had one fixed name; one left by a crash goes, when it
// is a plain file (never a folder, nor what a link points to).
void removeStaleFixedPartial(const std::string& target, const std::string& suffix) {
  const std::string stale = pm::fixedTemporaryPathBeside(target, kInfix, suffix);
  struct stat st {};
  if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stale.c_str());
}

MixError writerFailure(const pm::AssetWriter& writer) {
  auto error = writer.error();
  return MixError::writeFailed(error ? error->localizedDescription() : "the encoder stopped");
}

}  // namespace

void MixFileWriter::write(const MixLayout& layout, std::shared_ptr<MixSourceCatalog> catalog,
                          const std::filesystem::path& target, MixFileFormat format,
                          std::optional<int64_t> frameCount,
                          const std::function<bool()>& isCancelled,
                          const std::function<void(double)>& onProgress) {
  const std::string targetPath = target.string();
  const std::string suffix = target.extension().string();
  // Found now rather than after the whole mix, with the errors the making of the file (a folder
  // that cannot take it) and its final move (a target that cannot) would give.
  try {
    pm::checkExportFolder(targetPath);
  } catch (const pm::PlatformError& error) {
    throw MixError::writeFailed(error.localizedDescription());
  }
  pm::checkExportTarget(targetPath);
  removeStaleFixedPartial(targetPath, suffix);

  std::optional<pm::ExportFile> file;
  try {
    file.emplace(pm::ExportFile::createBeside(targetPath, kInfix, suffix));
  } catch (const pm::PlatformError& error) {
    throw MixError::writeFailed(error.localizedDescription());
  }

  pm::WriterOutputSettings settings;
  settings.mediaType = pm::MediaType::audio;
  settings.codec = format == MixFileFormat::appleLossless ? "alac" : "aac";
  settings.sampleRate = kRate;
  settings.channelCount = MixFormat::channelCount;
  if (format == MixFileFormat::aac) settings.audioBitRate = kAacBitRate;
  pm::AssetWriter writer(file->descriptor(), targetPath, "ipod");
  auto input = std::make_shared<pm::AssetWriterInput>(pm::MediaType::audio, settings);
  try {
    writer.addInput(input);
  } catch (const pm::PlatformError& error) {
    throw MixError::writeFailed(error.localizedDescription());
  }
  if (!writer.startWriting()) throw writerFailure(writer);
  writer.startSession(pm::MediaTime::zero());
  // The writer is cancelled on every way out but the finished one.
  struct CancelUnlessFinished {
    pm::AssetWriter& writer;
    ~CancelUnlessFinished() {
      if (writer.status() == pm::WriterStatus::writing) writer.cancelWriting();
    }
  } cancelGuard{writer};

  MixRenderer renderer(layout, std::move(catalog));
  renderer.seek(0);
  std::vector<float> left(kBlockFrames), right(kBlockFrames);
  const int64_t total = frameCount ? *frameCount : std::max(layout.frameCount(), kShortestFrames);
  int64_t written = 0;
  double lastProgress = 0;
  while (written < total) {
    if (isCancelled && isCancelled()) throw platform::concurrency::CancellationError();
    const int64_t n = std::min(kBlockFrames, total - written);
    renderer.render(left.data(), right.data(), n);
    if (auto failure = renderer.failure()) throw MixError::writeFailed(*failure);
    std::vector<float> interleaved(static_cast<size_t>(n) * 2);
    for (int64_t i = 0; i < n; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    auto sample = pm::SampleBuffer::audio(std::move(interleaved), MixFormat::channelCount, kRate,
                                          pm::MediaTime(written, kRate));
    // The encoder's queue is bounded: a full queue refuses the block until it has room.
    while (!input->append(sample)) {
      if (writer.status() != pm::WriterStatus::writing) throw writerFailure(writer);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    written += n;
    const double progress = static_cast<double>(written) / static_cast<double>(total);
    if (progress - lastProgress >= kProgressStep || written == total) {
      if (onProgress) onProgress(progress);
      lastProgress = progress;
    }
  }
  writer.endSession(pm::MediaTime(std::max<int64_t>(total, 0), kRate));
  input->markAsFinished();
  if (!writer.finishWriting()) throw writerFailure(writer);
  // The file system's own error, unchanged; the target then stays as it was.
  pm::moveAllIntoPlace({&*file});
}

}  // namespace halvard::audio_mixing
