// audio_mix_run: drives the mix layout and the mix file writer from the command line.
//
//   audio_mix_run layout SEGMENTS.json
//       prints {"frameCount": N, "clips": [{every field of the clip}, ...]}
//   audio_mix_run write SEGMENTS.json OUT [apple-lossless|aac] [FRAMES]
//       lays the segments out with a fresh catalog and writes the mix file
//
// SEGMENTS.json is an array of segments in the application's JSON form. A failure exits 1 with
// its description on standard error.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFileWriter.h"
#include "halvard/audio_mixing/MixLayout.h"
#include "halvard/audio_mixing/MixSourceCatalog.h"

namespace mixing = halvard::audio_mixing;

namespace halvard::audio_mixing {

void encode(platform::json::Encoder& encoder, const MixClip& clip) {
  auto c = encoder.container();
  c.encode("sourcePath", clip.sourcePath);
  c.encode("track", clip.track);
  c.encode("sourceStartSeconds", clip.sourceStartSeconds);
  c.encode("speed", clip.speed);
  c.encode("startFrame", clip.startFrame);
  c.encode("frameCount", clip.frameCount);
  c.encode("volume", static_cast<double>(clip.volume));
  c.encode("startVolume", static_cast<double>(clip.startVolume));
  c.encode("rampInFrames", clip.rampInFrames);
  c.encode("fadeOutFrames", clip.fadeOutFrames);
}

}  // namespace halvard::audio_mixing

namespace {

struct LayoutOutput {
  int64_t frameCount = 0;
  std::vector<mixing::MixClip> clips;
};

void encode(platform::json::Encoder& encoder, const LayoutOutput& out) {
  auto c = encoder.container();
  c.encode("frameCount", out.frameCount);
  c.encode("clips", out.clips);
}

int usage() {
  std::cerr << "usage: audio_mix_run layout SEGMENTS.json\n"
               "       audio_mix_run write SEGMENTS.json OUT [apple-lossless|aac] [FRAMES]\n";
  return 64;
}

std::vector<mixing::AudioMixSegment> readSegments(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return platform::json::fromJSON<std::vector<mixing::AudioMixSegment>>(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // Standard error carries our failure alone, not the codecs' notes.
  av_log_set_level(AV_LOG_ERROR);
  const std::string command = argv[1];
  try {
    auto segments = readSegments(argv[2]);
    auto catalog = std::make_shared<mixing::MixSourceCatalog>();
    if (command == "layout" && argc == 3) {
      mixing::MixLayout layout(segments, *catalog);
      std::cout << platform::json::toJSON(LayoutOutput{layout.frameCount(), layout.clips()})
                << "\n";
      return 0;
    }
    if (command == "write" && argc >= 4 && argc <= 6) {
      auto format = mixing::MixFileFormat::appleLossless;
      if (argc >= 5) {
        const std::string name = argv[4];
        if (name == "aac") {
          format = mixing::MixFileFormat::aac;
        } else if (name != "apple-lossless") {
          return usage();
        }
      }
      std::optional<int64_t> frames;
      if (argc == 6) frames = std::stoll(argv[5]);
      mixing::MixLayout layout(segments, *catalog);
      mixing::MixFileWriter::write(layout, catalog, argv[3], format, frames, nullptr, nullptr);
      return 0;
    }
    return usage();
  } catch (const mixing::MixError& error) {
    std::cerr << error.description() << "\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
  }
  return 1;
}
