// person_matte_probe: runs the person-matte core on raw files for the end-to-end tests and the
// benchmark. Frames are raw BGRA (width x height x 4 bytes), mattes 1024 x 576 bytes.
//
//   person_matte_probe locate DIR
//   person_matte_probe bundled MODEL
//   person_matte_probe matte DIR WINDOW FRAME WxH OUT
//   person_matte_probe composite WINDOW MATTE FRAME WxH OUT
//   person_matte_probe flicker OUT OWN GUIDE [before2=F] [before=F] [after=F] [after2=F]
//                                          [guideBefore=F] [guideAfter=F]
//   person_matte_probe input-pass FRAME WxH COUNT        (benchmark: COUNT input passes)
//   person_matte_probe composite-pass MATTE FRAME WxH COUNT
//   person_matte_probe chunk-write MATTES COUNT DIR       (benchmark: COUNT chunks of the first
//                                                          30 mattes of MATTES into DIR)
//
// WINDOW is "x,y,w,h". Errors: the description on standard error, exit status 1.
#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/MatteChunkWriter.h>
#include <halvard/person_matte/MatteCompositor.h>
#include <halvard/person_matte/MatteFlicker.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <platform/media/SurfacePixelBuffer.h>
#include <platform/surface/SurfaceLock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pm = halvard::person_matte;

namespace {

// Runs one matte operation per process from the command line, reading raw files and writing
// results or printing paths. main passes the arguments to run, which picks a branch by the command
// word and the argument count; a branch that completes returns 0. The helpers and branches report
// trouble by throwing, and main turns the exception into a message and exit status 1. Frames are
// tightly packed in files but have a row stride of their own on a surface, so frameOnSurface and
// writeFrame translate between the two row by row under the surface's lock.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces any earlier file. A failed open needs no check of its own: the stream stays in its
// failed state through the write, so the test after the flush catches that as well as a full disk.
void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// The trailing %c detects leftover text: "0,0,1,1" converts four items and passes, "0,0,1,1x"
// converts five and "0,0,1" three, and both are refused. The numbers themselves are not
// range-checked here.
pm::MatteWindow parseWindow(const std::string& text) {
  pm::MatteWindow window;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &window.x, &window.y, &window.width,
                  &window.height, &tail) != 4) {
    throw std::runtime_error("a window is \"x,y,w,h\", not \"" + text + "\"");
  }
  return window;
}

// Uses the same trailing-character test as parseWindow. The upper limit keeps a frame to at most
// 16384 x 16384 x 4 = 1,073,741,824 bytes, and the product of the two sides within an int.
std::pair<int, int> parseSize(const std::string& text) {
  int width = 0, height = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 ||
      height <= 0 || width > 16384 || height > 16384) {
    throw std::runtime_error("a size is \"WxH\", not \"" + text + "\"");
  }
  return {width, height};
}

// The raw frame on a new shared surface.
platform::media::SurfacePixelBuffer frameOnSurface(const std::string& path,
                                                   const std::string& size) {
  const auto [width, height] = parseSize(size);
  const auto bytes = readFile(path);
  // The size must match exactly, since the file carries no dimensions of its own: 1920x1080 needs
  // 8,294,400 bytes. This also keeps the row copies below inside the buffer. The cast comes first
  // so that the whole product is computed as size_t.
  if (bytes.size() != static_cast<std::size_t>(width) * height * 4) {
    throw std::runtime_error(path + " holds " + std::to_string(bytes.size()) + " bytes, not a " +
                             size + " BGRA frame");
  }
  platform::media::SurfacePixelBuffer frame(width, height);
  platform::surface::SurfaceWriteLock lock(frame.surface());
  // Source rows are width x 4 bytes apart and surface rows bytesPerRow() apart. One copy of the
  // whole block would skew the picture wherever the surface pads its rows.
  for (int y = 0; y < height; ++y) {
    std::memcpy(frame.baseAddress() + static_cast<std::size_t>(y) * frame.bytesPerRow(),
                bytes.data() + static_cast<std::size_t>(y) * width * 4,
                static_cast<std::size_t>(width) * 4);
  }
  return frame;
}

// Drops any row padding, so the file has the same packed layout that frameOnSurface accepts and
// can be fed back in as a frame.
void writeFrame(const std::string& path, const platform::media::SurfacePixelBuffer& frame) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frame.width()) * frame.height() * 4);
  platform::surface::SurfaceReadLock lock(frame.surface());
  for (int y = 0; y < frame.height(); ++y) {
    std::memcpy(bytes.data() + static_cast<std::size_t>(y) * frame.width() * 4,
                frame.baseAddress() + static_cast<std::size_t>(y) * frame.bytesPerRow(),
                static_cast<std::size_t>(frame.width()) * 4);
  }
  writeFile(path, bytes.data(), bytes.size());
}

// args[0] is the command itself, so the counts below are one more than the command's own
// arguments. A known command with the wrong count matches no branch and ends in the usage error at
// the bottom.
int run(const std::vector<std::string>& args) {
  const std::string& command = args.at(0);
  if (command == "locate" && args.size() == 2) {
    const auto programs = pm::PersonMatteModels::locate(args[1]);
    // at() relies on locate having thrown already if a required program is absent; only "shallow"
    // may be missing, hence the count() test for it.
    for (const auto& name : pm::PersonMatteNetwork::programNames()) {
      std::cout << name << " " << programs.at(name) << "\n";
    }
    if (programs.count("shallow")) std::cout << "shallow " << programs.at("shallow") << "\n";
    return 0;
  }
  if (command == "bundled" && args.size() == 2) {
    std::cout << pm::PersonMatteModels::bundledDirectory(args[1]) << "\n";
    return 0;
  }
  if (command == "matte" && args.size() == 6) {
    pm::FrameMatter matter(args[1], parseWindow(args[2]));
    const auto frame = frameOnSurface(args[3], args[4]);
    const auto matte = matter.matte(frame);
    writeFile(args[5], matte.data(), matte.size());
    return 0;
  }
  if (command == "composite" && args.size() == 6) {
    pm::MatteCompositor compositor(parseWindow(args[1]));
    const auto matte = readFile(args[2]);
    // The frame goes through a pool, as the scrubber's decoded frames do.
    const auto [width, height] = parseSize(args[4]);
    auto pool = platform::media::SurfacePixelBufferPool::make(width, height);
    auto source = frameOnSurface(args[3], args[4]);
    auto frame = pool->createPixelBuffer();
    {
      platform::surface::SurfaceReadLock read(source.surface());
      platform::surface::SurfaceWriteLock write(frame->surface());
      for (int y = 0; y < height; ++y) {
        std::memcpy(frame->baseAddress() + static_cast<std::size_t>(y) * frame->bytesPerRow(),
                    source.baseAddress() + static_cast<std::size_t>(y) * source.bytesPerRow(),
                    static_cast<std::size_t>(width) * 4);
      }
    }
    compositor.composite(matte, *frame);
    writeFrame(args[5], *frame);
    return 0;
  }
  if (command == "flicker" && args.size() >= 4) {
    std::map<std::string, std::vector<std::uint8_t>> given;
    for (std::size_t i = 4; i < args.size(); ++i) {
      // Splits at the first "=", so a path may contain more of them: "before=a=b.raw" gives the
      // key "before" and the path "a=b.raw". A key given twice keeps the last file.
      const auto equals = args[i].find('=');
      const std::string key = args[i].substr(0, equals);
      static const char* const kKeys[] = {"before2", "before",      "after",
                                          "after2",  "guideBefore", "guideAfter"};
      // Refusing unknown keys matters because pick would never look them up: a misspelt neighbour
      // would otherwise be treated as absent and change the result without a message.
      if (equals == std::string::npos ||
          std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
        throw std::runtime_error("unknown flicker argument \"" + args[i] + "\"");
      }
      given[key] = readFile(args[i].substr(equals + 1));
    }
    // Gives null for a neighbour that was not named. The pointers refer to vectors inside the map,
    // which is not changed after this point and outlives the filter call.
    auto pick = [&](const char* key) -> const std::vector<std::uint8_t>* {
      const auto found = given.find(key);
      return found == given.end() ? nullptr : &found->second;
    };
    const auto own = readFile(args[2]);
    const auto guide = readFile(args[3]);
    const auto result = pm::MatteFlicker::filter(
        {.before2 = pick("before2"),
         .before = pick("before"),
         .own = own,
         .after = pick("after"),
         .after2 = pick("after2")},
        {.before = pick("guideBefore"), .own = guide, .after = pick("guideAfter")});
    writeFile(args[1], result.data(), result.size());
    return 0;
  }
  if (command == "input-pass" && args.size() == 4) {
    const auto frame = frameOnSurface(args[1], args[2]);
    // Covers the whole frame with a 512 x 288 coarse grid and no context grid, so each pass fills
    // the coarse and full planes only. The frame and planes are made once, outside the loop, which
    // keeps file reading and set-up out of the repeated work. Nothing is timed or printed here.
    pm::PersonMatteInputs inputs({0, 0, 1, 1}, {512, 288}, std::nullopt);
    const int count = std::stoi(args[3]);
    for (int i = 0; i < count; ++i) inputs.prepare(frame);
    return 0;
  }
  if (command == "composite-pass" && args.size() == 5) {
    const auto matte = readFile(args[1]);
    auto frame = frameOnSurface(args[2], args[3]);
    pm::MatteCompositor compositor({0, 0, 1, 1});
    const int count = std::stoi(args[4]);
    // The passes share one frame, which composite changes in place, so each pass after the first
    // starts from already composited pixels. The frame is not written out.
    for (int i = 0; i < count; ++i) compositor.composite(matte, frame);
    return 0;
  }
  if (command == "chunk-write" && args.size() == 4) {
    const auto bytes = readFile(args[1]);
    // 30 mattes of 589,824 bytes are 17,694,720 bytes. The check keeps the slices below inside the
    // file's data, the last of them starting at 29 x 589,824 = 17,104,896; bytes after the
    // thirtieth matte are ignored.
    if (bytes.size() < 30 * pm::kMatteBytes)
      throw std::runtime_error(args[1] + ": under 30 mattes");
    std::vector<std::vector<std::uint8_t>> mattes;
    for (std::size_t i = 0; i < 30; ++i) {
      mattes.emplace_back(bytes.begin() + i * pm::kMatteBytes,
                          bytes.begin() + (i + 1) * pm::kMatteBytes);
    }
    const int count = std::stoi(args[2]);
    // Each round encodes the same 30 mattes into a file of its own, so a count of 3 gives
    // chunk-0.mp4 to chunk-2.mp4.
    for (int i = 0; i < count; ++i) {
      pm::MatteChunkWriter::write(mattes, pm::kMatteWidth, pm::kMatteHeight, 30,
                                  args[3] + "/chunk-" + std::to_string(i) + ".mp4");
    }
    return 0;
  }
  throw std::runtime_error("usage: person_matte_probe locate|bundled|matte|composite|flicker ...");
}

}  // namespace

int main(int argc, char** argv) {
  // Guarantees that run finds a command at index 0, as the program's own name is left out of the
  // list it receives.
  if (argc < 2) {
    std::cerr << "usage: person_matte_probe locate|bundled|matte|composite|flicker ...\n";
    return 1;
  }
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const pm::PersonMatteError& error) {
    std::cerr << error.description() << "\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
  }
  // Reached only after one of the handlers has printed its message; success returns from inside
  // the try block.
  return 1;
}
