/*
 * Decodes a chunk file back into one byte vector per picture. The video track's size is checked
 * first, then each decoded luma plane is cropped to the asked width and height and mapped from
 * video range to 0..255; chroma is ignored.
 */
#include <halvard/person_matte/MatteChunkReader.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace halvard::person_matte {

namespace fs = std::filesystem;
namespace media = platform::media;

// Undoes MatteChunkWriter::videoRangeLuma up to rounding: 16 gives 0, 126 gives 128 and 235 gives
// 255. Codes outside 16..235, which lossy coding can produce, are clamped: 10 works out as -7 and
// becomes 0.
const std::array<std::uint8_t, 256>& MatteChunkReader::fullRange() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> values{};
    for (int y = 0; y < 256; ++y) {
      const long value = std::lround((y - 16.0) * 255.0 / 219.0);
      values[y] = static_cast<std::uint8_t>(std::clamp(value, 0L, 255L));
    }
    return values;
  }();
  return table;
}

std::vector<std::vector<std::uint8_t>> MatteChunkReader::read(const fs::path& file, int width,
                                                              int height) {
  const std::string name = file.filename().string();
  auto asset = media::Asset::openFile(file.string());
  const auto tracks = asset->tracksWithMediaType(media::MediaType::video);
  if (tracks.empty()) throw PersonMatteError::unreadableVideo("no track in " + name);
  const media::AssetTrack& track = tracks.front();
  // Pictures are decoded at their own size and only their top-left width x height is taken, so
  // a file of smaller pictures is refused rather than scaled up.
  const int pictureWidth = static_cast<int>(std::lround(track.naturalSize.width));
  const int pictureHeight = static_cast<int>(std::lround(track.naturalSize.height));
  if (pictureWidth < width || pictureHeight < height) {
    throw PersonMatteError::unreadableVideo(name + " holds " + std::to_string(pictureWidth) + "x" +
                                            std::to_string(pictureHeight) + " pictures, not " +
                                            std::to_string(width) + "x" + std::to_string(height));
  }
  media::AssetReader reader(asset);
  reader.addOutput(track, media::VideoDecodeOutput{media::PixelFormat::yuv420BiPlanarVideoRange,
                                                   pictureWidth, pictureHeight});
  if (!reader.startReading()) {
    const auto error = reader.error();
    throw PersonMatteError::unreadableVideo(error ? error->localizedDescription() : name);
  }
  const auto& table = fullRange();
  std::vector<std::vector<std::uint8_t>> mattes;
  while (auto sample = reader.copyNextSampleBuffer()) {
    const auto& image = sample->imageBuffer();
    // Samples without a picture add no matte; MatteCache::read notices when the total falls short.
    if (!image || !image->baseAddress(0)) continue;
    std::vector<std::uint8_t> matte(static_cast<std::size_t>(width) * height);
    const std::uint8_t* luma = image->baseAddress(0);
    for (int y = 0; y < height; ++y) {
      // Rows are found by the plane's own stride, which may be larger than the picture width.
      const std::uint8_t* row = luma + static_cast<std::size_t>(y) * image->bytesPerRow(0);
      std::uint8_t* out = matte.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) out[x] = table[row[x]];
    }
    mattes.push_back(std::move(matte));
  }
  // The loop also ends when decoding breaks off, so without this test the mattes read so far would
  // pass for the whole file.
  if (reader.status() == media::ReaderStatus::failed) {
    const auto error = reader.error();
    throw PersonMatteError::unreadableVideo(error ? error->localizedDescription() : "");
  }
  return mattes;
}

}  // namespace halvard::person_matte
