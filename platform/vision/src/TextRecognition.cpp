#include <platform/vision/TextRecognition.h>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace platform::vision {

RecognizedText::RecognizedText(std::string string,
                               std::vector<std::optional<NormalizedBox>> characterBoxes)
    : string_(std::move(string)), boxes_(std::move(characterBoxes)) {}

std::optional<NormalizedBox> RecognizedText::boundingBox(text::CharacterRange range) const {
  if (range.end > boxes_.size() || range.begin >= range.end) return std::nullopt;
  std::optional<NormalizedBox> united;
  for (size_t i = range.begin; i < range.end; ++i) {
    if (!boxes_[i]) continue;
    const NormalizedBox& b = *boxes_[i];
    if (!united) {
      united = b;
      continue;
    }
    const double x0 = std::min(united->x, b.x), y0 = std::min(united->y, b.y);
    const double x1 = std::max(united->x + united->width, b.x + b.width);
    const double y1 = std::max(united->y + united->height, b.y + b.height);
    united = NormalizedBox{x0, y0, x1 - x0, y1 - y0};
  }
  return united;
}

namespace {

// The accurate level reads an enlargement: measured on rendered screen text of 14 to 32 pixels,
// one and a half times reads small text surer than the image's own scale, and larger factors
// begin to split words.
constexpr double kAccurateScale = 1.5;

struct Engine {
  tesseract::TessBaseAPI api;
  std::string failure;

  Engine() {
    omp_set_num_threads(1);
    // Tesseract's LSTM asks for a fixed number of OpenMP threads in its own parallel loops,
    // which the count above does not bound: with no active parallel levels every engine reads
    // on its own thread alone, and engines on many threads do not each start a team.
    omp_set_max_active_levels(0);
    std::vector<std::string> names{"load_system_dawg", "load_freq_dawg",    "load_punc_dawg",
                                   "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"};
    std::vector<std::string> values(names.size(), "0");
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
        0) {
      failure = "Cannot start the text recognizer (Tesseract's English model is missing)";
      return;
    }
    api.SetVariable("debug_file", "/dev/null");
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  }
};

Engine& engine() {
  thread_local Engine e;
  if (!e.failure.empty()) throw VisionError(e.failure);
  return e;
}

double cubicWeight(double t) {
  // Catmull-Rom.
  t = std::fabs(t);
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// The pixels as the engine reads them best: dark text on a light ground, enlarged by `scale`
// with cubic interpolation.
std::vector<uint8_t> prepared(const GrayPixels& image, double scale, int64_t w, int64_t h) {
  uint64_t sum = 0;
  const size_t count = size_t(image.width * image.height);
  for (size_t i = 0; i < count; ++i) sum += image.data[i];
  const bool invert = sum < 128 * uint64_t(count);
  std::vector<uint8_t> out(size_t(w * h));
  auto p = [&](int64_t x, int64_t y) {
    x = std::clamp<int64_t>(x, 0, image.width - 1);
    y = std::clamp<int64_t>(y, 0, image.height - 1);
    return double(image.data[y * image.width + x]);
  };
  for (int64_t y = 0; y < h; ++y) {
    const double sy = (double(y) + 0.5) / scale - 0.5;
    const int64_t iy = int64_t(std::floor(sy));
    double wy[4];
    for (int k = 0; k < 4; ++k) wy[k] = cubicWeight(sy - double(iy - 1 + k));
    for (int64_t x = 0; x < w; ++x) {
      const double sx = (double(x) + 0.5) / scale - 0.5;
      const int64_t ix = int64_t(std::floor(sx));
      double v = 0;
      for (int j = 0; j < 4; ++j) {
        double row = 0;
        for (int k = 0; k < 4; ++k)
          row += cubicWeight(sx - double(ix - 1 + k)) * p(ix - 1 + k, iy - 1 + j);
        v += wy[j] * row;
      }
      const uint8_t g = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
      out[size_t(y * w + x)] = invert ? uint8_t(255 - g) : g;
    }
  }
  return out;
}

}  // namespace

std::vector<TextObservation> recognizeText(const GrayPixels& image, RecognitionLevel level) {
  Engine& e = engine();
  std::vector<TextObservation> lines;
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) return lines;
  const double scale = level == RecognitionLevel::accurate ? kAccurateScale : 1.0;
  const int64_t w = int64_t(std::lround(double(image.width) * scale));
  const int64_t h = int64_t(std::lround(double(image.height) * scale));
  const std::vector<uint8_t> pixels = prepared(image, scale, w, h);
  const double W = double(w), H = double(h);
  e.api.SetImage(pixels.data(), int(w), int(h), 1, int(w));
  e.api.SetSourceResolution(int(96 * scale));
  if (e.api.Recognize(nullptr) != 0) {
    e.api.Clear();
    return lines;
  }
  auto normalized = [&](int l, int t, int r, int b) {
    return NormalizedBox{l / W, 1 - b / H, (r - l) / W, (b - t) / H};
  };
  std::unique_ptr<tesseract::ResultIterator> it(e.api.GetIterator());
  struct Symbol {
    size_t byte;
    NormalizedBox box;
  };
  std::string string;
  std::vector<Symbol> symbols;
  NormalizedBox lineBox;
  auto finishLine = [&] {
    size_t end = string.find_last_not_of(' ');
    if (end == std::string::npos) {
      string.clear();
      symbols.clear();
      return;
    }
    string.resize(end + 1);
    const text::Text t(string);
    std::vector<std::optional<NormalizedBox>> boxes(t.characterCount());
    size_t s = 0;
    for (size_t i = 0; i < t.characterCount(); ++i) {
      const size_t byte = t.utf8Offset(i);
      while (s + 1 < symbols.size() && symbols[s + 1].byte <= byte) ++s;
      if (!t.isWhitespace(i) && s < symbols.size() && symbols[s].byte <= byte) {
        boxes[i] = symbols[s].box;
      }
    }
    lines.push_back({RecognizedText(t.utf8(), std::move(boxes)), lineBox});
    string.clear();
    symbols.clear();
  };
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        if (!symbols.empty()) finishLine();
        int l, t, r, b;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) {
          lineBox = normalized(l, t, r, b);
        }
      } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
        string += ' ';
      }
      std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!symbol) continue;
      int l, t, r, b;
      NormalizedBox box;
      if (it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b)) box = normalized(l, t, r, b);
      symbols.push_back({string.size(), box});
      string += symbol.get();
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  if (!symbols.empty()) finishLine();
  e.api.Clear();
  return lines;
}

}  // namespace platform::vision
