// AacFile: the render's output, an M4A of AAC at 48 kHz stereo, written into a pending file in the
// render cache folder that appears at the output's path only once it is whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <audio_chain/PCMBuffer.h>

namespace platform::media {
class AssetWriter;
class AssetWriterInput;
}  // namespace platform::media

namespace audio_render {

class PendingFile;

class AacFile {
 public:
  static constexpr int64_t kBitRate = 256000;

  // outputNotInCache, outputExists; the platform's error when the encoder cannot start.
  AacFile(const std::string& path, int64_t bitRate);
  ~AacFile();
  AacFile(const AacFile&) = delete;
  AacFile& operator=(const AacFile&) = delete;

  // Appends 48 kHz stereo frames, each sample clipped to full scale (-1 to 1) as a player
  // clips it; the platform's error when the writer fails. Samples must be finite numbers.
  void write(const audio_chain::PCMBuffer& buffer);
  // Finishes the file (its edit list carries the encoder's priming and the exact length) and
  // links it in at the path: outputExists when a file appeared there meanwhile. Without it,
  // nothing is left at the path.
  void close();

 private:
  std::string path_;
  std::unique_ptr<PendingFile> file_;
  std::unique_ptr<platform::media::AssetWriter> writer_;
  std::shared_ptr<platform::media::AssetWriterInput> input_;
  int64_t frames_ = 0;
};

}  // namespace audio_render
