// sensitive_text_probe: the scan core's detectors, text reading and tile comparison from the
// command line, answering JSON, for tests that check them from outside.
//
//   sensitive_text_probe ranges TEXT [PHRASE...]
//   sensitive_text_probe candidate TEXT [PHRASE...]
//   sensitive_text_probe key TEXT
//   sensitive_text_probe read PNG X Y [PHRASE...]
//   sensitive_text_probe tiles PGM1 PGM2
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/ScrollMeasurement.h>
#include <halvard/sensitive_data/TextReading.h>
#include <halvard/sensitive_data/Tiles.h>

#include <platform/image/ImageCodec.h>

#include <nlohmann/json.hpp>

#include "RenderedText.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

using namespace halvard::sensitive_data;
using halvard::geometry::Rectangle;
using nlohmann::json;

namespace {

using Gray = sensitive_data_test::GrayPage;
using sensitive_data_test::readPgm;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Gray readPngGray(const std::string& path) {
  const platform::image::Bitmap bitmap = platform::image::decodeImage(readFile(path));
  Gray g{bitmap.widthPx, bitmap.heightPx,
         std::vector<uint8_t>(size_t(bitmap.widthPx) * bitmap.heightPx)};
  for (uint32_t y = 0; y < bitmap.heightPx; ++y) {
    const uint8_t* row = bitmap.row(y);
    for (uint32_t x = 0; x < bitmap.widthPx; ++x) {
      uint8_t v;
      if (bitmap.format == platform::image::BitmapFormat::kGray8) {
        v = row[x];
      } else {
        const uint8_t* p = row + 4 * x;  // B, G, R, A
        v = uint8_t((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
      }
      g.pixels[size_t(y) * bitmap.widthPx + x] = v;
    }
  }
  return g;
}

void setPhrases(const std::vector<std::string>& phrases) {
  std::vector<PatternRule> rules;
  for (const std::string& phrase : phrases) rules.push_back(customPhraseRule(phrase));
  options().customPhrases = phrases;
  customPhraseRules() = std::move(rules);
  customPhraseKeys() = customPhraseCandidateKeys(phrases);
}

json rectJson(const Rectangle& r) {
  return json::array({r.minX(), r.minY(), r.width(), r.height()});
}

struct Signatures {
  std::vector<uint8_t> signatures;
  std::vector<int32_t> profiles;
};

Signatures signaturesOf(const Gray& g, const TileGrid& grid) {
  std::vector<uint32_t> sums(size_t(grid.blockColumns()));
  std::vector<int64_t> stripes(size_t(grid.blockColumns()));
  for (int64_t bx = 0; bx < grid.blockColumns(); ++bx) stripes[size_t(bx)] = grid.stripe(8.0 * bx);
  Signatures s{std::vector<uint8_t>(size_t(16 * grid.tileCount()), 0),
               std::vector<int32_t>(size_t(8 * grid.heightPx))};
  computeSignatures(g.pixels.data(), g.width, grid, sums.data(), stripes.data(),
                    s.signatures.data(), s.profiles.data());
  return s;
}

int usage() {
  std::cerr << "usage: sensitive_text_probe ranges|candidate TEXT [PHRASE...] | key TEXT |"
               " read PNG X Y [PHRASE...] | tiles PGM1 PGM2\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  try {
    if (command == "ranges" || command == "candidate") {
      setPhrases(std::vector<std::string>(argv + 3, argv + argc));
      if (command == "candidate") {
        std::cout << (isSensitiveCandidate(argv[2]) ? "true" : "false") << "\n";
        return 0;
      }
      const platform::text::Text text(argv[2]);
      json out = json::array();
      for (const PatternMatch& m : findSensitiveRanges(text)) {
        out.push_back(json::array({m.kind, m.priority, text.substring(m.range)}));
      }
      std::cout << out.dump() << "\n";
      return 0;
    }
    if (command == "key") {
      std::cout << json(foldedKey(argv[2])).dump() << "\n";
      return 0;
    }
    if (command == "read") {
      if (argc < 5) return usage();
      setPhrases(std::vector<std::string>(argv + 5, argv + argc));
      const Gray g = readPngGray(argv[2]);
      const double x = std::stod(argv[3]), y = std::stod(argv[4]);
      auto image = makeGrayImage(g.pixels.data(), g.width, g.width, g.height,
                                 Rectangle(0, 0, double(g.width), double(g.height)));
      if (!image) throw std::runtime_error("The image is empty");
      image->originPx = {x, y};
      const RegionReading reading = readRegion(*image, std::nullopt);
      json lines = json::array(), findings = json::array();
      for (const RecognizedLine& l : reading.lines) {
        lines.push_back({{"text", l.text}, {"key", l.key}, {"rect", rectJson(l.rect)}});
      }
      for (const Finding& f : reading.findings) {
        findings.push_back(
            {{"kind", f.kind}, {"text", f.text}, {"key", f.key}, {"rect", rectJson(f.rect)}});
      }
      std::cout << json{{"lines", lines}, {"findings", findings}}.dump() << "\n";
      return 0;
    }
    if (command == "tiles") {
      if (argc != 4) return usage();
      const Gray previous = readPgm(argv[2]);
      const Gray current = readPgm(argv[3]);
      if (previous.width != current.width || previous.height != current.height) {
        throw std::runtime_error("The two images differ in size");
      }
      const TileGrid grid(current.width, current.height);
      const Signatures a = signaturesOf(previous, grid);
      const Signatures b = signaturesOf(current, grid);
      json shifts = json::array();
      std::vector<int32_t> coarseA(size_t(grid.heightPx / 4 + 1)), coarseB(coarseA.size());
      for (int64_t s = 0; s < kStripeCount; ++s) {
        const StripeShiftTest test{
            previous.pixels.data(), previous.width, current.pixels.data(), current.width, s,
            grid.widthPx,           grid.heightPx};
        shifts.push_back(measureVerticalShift(&a.profiles[size_t(s * grid.heightPx)],
                                              &b.profiles[size_t(s * grid.heightPx)], grid.heightPx,
                                              0, coarseA.data(), coarseB.data(), test));
      }
      json changed = json::array();
      for (int64_t t = 0; t < grid.tileCount(); ++t) {
        if (!signaturesAlike(&a.signatures[size_t(16 * t)], &b.signatures[size_t(16 * t)], 20)) {
          changed.push_back(t);
        }
      }
      std::cout << json{{"shifts", shifts}, {"changed", changed}}.dump() << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "sensitive_text_probe: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
