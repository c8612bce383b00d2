// Feeds a WAV file through the noise-removal node and writes what it answers:
//   noise_removal_run --weights FILE [--layout DECIMAL] IN.wav OUT.wav
// IN is pushed in one-second buffers at its own rate; OUT is a 48 kHz stereo float WAV. Without
// --layout the weights must have the program's own layout digest. A failure prints the error's
// name and message as the bridge sends them and exits 1.
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <platform/arrays/Capture.h>
#include <vocalith/ReportedMLXError.h>
#include <vocalith/SpeechModelError.h>

#include "speech_nodes/MossFormer2Model.h"
#include "speech_nodes/RemoveNoise.h"

namespace {

// Thrown by run() and writeAll() for file trouble, and also the common form into which main()
// turns every error it catches before printing.
struct Failure {
  std::string name, message;
};

// Exit code 2 sets a wrong command line apart from a failed run, which exits with 1.
int usage() {
  std::fprintf(stderr,
               "usage: noise_removal_run --weights FILE [--layout DECIMAL] IN.wav OUT.wav\n");
  return 2;
}

// Interleaves the two channels, as libsndfile expects: left goes to even places, right to odd
// ones. The count handed over is in frames, not floats, so 3 frames mean 6 floats but n = 3. Fewer
// frames written than asked for is a failure.
void writeAll(SNDFILE* file, const std::vector<audio_chain::PCMBuffer>& buffers) {
  for (const auto& b : buffers) {
    std::vector<float> frames(2 * b.left.size());
    for (size_t i = 0; i < b.left.size(); ++i) {
      frames[2 * i] = b.left[i];
      frames[2 * i + 1] = b.right[i];
    }
    const sf_count_t n = static_cast<sf_count_t>(b.left.size());
    if (sf_writef_float(file, frames.data(), n) != n)
      throw Failure{"IOError", std::string("cannot write: ") + sf_strerror(file)};
  }
}

void run(const std::string& weights, uint64_t layout, const std::string& in,
         const std::string& out) {
  // libsndfile wants the format field to be zero when a file is opened for reading, hence the
  // braces.
  SF_INFO info{};
  SNDFILE* input = sf_open(in.c_str(), SFM_READ, &info);
  // There is no handle after a failed open, so the null argument asks for the library's latest
  // open error.
  if (!input) throw Failure{"IOError", "cannot read " + in + ": " + sf_strerror(nullptr)};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> inputHandle(input, sf_close);
  if (info.channels < 1 || info.channels > 2)
    throw Failure{"IOError",
                  in + " has " + std::to_string(info.channels) + " channels, not 1 or 2"};

  // The weights are loaded before the partial file is opened, so weights that are refused leave
  // nothing behind on disk.
  auto model = std::make_shared<vocalith::mossformer2::MossFormer2>(weights, layout);
  speech_nodes::RemoveNoise node(std::make_shared<speech_nodes::MossFormer2Model>(model));

  // Written beside the target and renamed into place when complete.
  const std::string partial = out + ".partial";
  SF_INFO outInfo{};
  outInfo.samplerate = 48000;
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* output = sf_open(partial.c_str(), SFM_WRITE, &outInfo);
  if (!output) throw Failure{"IOError", "cannot write " + partial + ": " + sf_strerror(nullptr)};
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> outputHandle(output, sf_close);
  try {
    // One second of frames per read; the last read may be shorter, so only the n frames it reports
    // are used.
    const sf_count_t block = info.samplerate;
    std::vector<float> frames(block * info.channels);
    for (;;) {
      const sf_count_t n = sf_readf_float(input, frames.data(), block);
      if (n <= 0) break;
      audio_chain::PCMBuffer buffer;
      const auto rate = audio_chain::SampleRate::of(static_cast<uint32_t>(info.samplerate));
      if (!rate || info.samplerate < 0) throw Failure{"IOError", in + " has no sample rate"};
      buffer.sampleRate = *rate;
      for (sf_count_t i = 0; i < n; ++i) {
        buffer.left.push_back(frames[i * info.channels]);
        // Takes the last channel of the frame. For i = 3, stereo reads places 6 and 7, while mono
        // reads place 3 for both sides.
        buffer.right.push_back(frames[i * info.channels + info.channels - 1]);
      }
      writeAll(output, node.push(std::move(buffer)));
    }
    // The node holds samples back between pushes, so without this call the end of the recording
    // would be lost.
    writeAll(output, node.flush());
    // Closing completes the WAV header and the data, so it has to come before the rename puts the
    // file under its final name.
    outputHandle.reset();
    std::filesystem::rename(partial, out);
  } catch (...) {
    // The file is closed before it is removed, and the bare throw keeps the error's own type for
    // the handlers in main().
    outputHandle.reset();
    std::filesystem::remove(partial);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string weights;
  uint64_t layout = vocalith::mossformer2::Masker::kLayout;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without a value fails this test, then falls through to the usage
    // message because it starts with a dash.
    if (arg == "--weights" && i + 1 < argc) {
      weights = argv[++i];
    } else if (arg == "--layout" && i + 1 < argc) {
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(text, &end, 10);
      // strtoull reports overflow through errno, leaves end at the start when there are no digits,
      // and stops at the first foreign character, as in "12x". It also accepts a minus sign and
      // wraps the value round, so that is refused separately.
      if (errno || end == text || *end || text[0] == '-') return usage();
      layout = value;
    } else if (!arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else {
      return usage();
    }
  }
  if (weights.empty() || files.size() != 2) return usage();
  Failure failure;
  try {
    vocalith::ReportedMLXError::recording([&] {
      run(weights, layout, files[0], files[1]);
      vocalith::ReportedMLXError::check();
    });
    return 0;
  } catch (const vocalith::SpeechModelError& e) {
    failure = {vocalith::SpeechModelError::kName, e.rendered()};
  } catch (const vocalith::MLXError& e) {
    failure = {vocalith::MLXError::kName, e.what()};
  } catch (const audio_chain::AudioChainError& e) {
    std::ostringstream text;
    text << e;
    failure = {"AudioChainError", text.str()};
  } catch (const Failure& e) {
    // Failure does not derive from std::exception, so the handler below would not catch it.
    failure = e;
  } catch (const std::exception& e) {
    failure = {"Error", e.what()};
  }
  std::fprintf(stderr, "%s: %s\n", failure.name.c_str(), failure.message.c_str());
  return 1;
}
