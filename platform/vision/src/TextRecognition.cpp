#include <platform/vision/TextRecognition.h>

#include "PlainLineImages.h"
#include "SerialRegions.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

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

// The two calls of the OpenMP runtime's C interface (libgomp's, which Tesseract links) that bound
// the engine's threads.
extern "C" void omp_set_num_threads(int count);
extern "C" void omp_set_max_active_levels(int levels);

namespace {

// The accurate level reads an enlargement: measured on rendered screen text of 14 to 32 pixels,
// one and a half times reads small text surer than the image's own scale, and larger factors
// begin to split words.
constexpr double kAccurateScale = 1.5;

// Sets the calling thread's OpenMP limits for reading: the runtime keeps them per thread, and an
// engine may read on any thread.
void limitReadingThreads() {
  thread_local bool limited = false;
  if (limited) return;
  omp_set_num_threads(1);
  // Tesseract's LSTM asks for a fixed number of OpenMP threads in its own parallel loops, which
  // the count above does not bound: with no active parallel levels every engine reads on its own
  // thread alone, and engines on many threads do not each start a team.
  omp_set_max_active_levels(0);
  limited = true;
}

struct Engine {
  tesseract::TessBaseAPI api;
  std::string failure;

  Engine() {
    std::vector<std::string> names{"load_system_dawg", "load_freq_dawg",    "load_punc_dawg",
                                   "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"};
    std::vector<std::string> values(names.size(), "0");
    // Where the engine's messages go is one setting for the whole process, a string that each
    // engine would otherwise write while engines start on other threads and read it.
    static std::once_flag quiet;
    std::call_once(quiet, [this] { api.SetVariable("debug_file", "/dev/null"); });
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
        0) {
      failure = "Cannot start the text recognizer (Tesseract's English model is missing)";
      return;
    }
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  }
};

// The engines not in use. A read takes one (or starts one when none is free) and gives it back
// after, so that a thread that reads only now and then (an edge search's, a warm-up's) uses an
// engine that has started already instead of starting one: a start costs about an eighth of a
// second of CPU. While a recognition session is open every engine given back is kept; otherwise
// one is, and the rest close (an engine holds about 12 MB).
class EnginePool {
 public:
  class Lease {
   public:
    explicit Lease(EnginePool& pool, std::unique_ptr<Engine> engine)
        : pool_(pool), engine_(std::move(engine)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.giveBack(std::move(engine_)); }
    Engine& engine() { return *engine_; }

   private:
    EnginePool& pool_;
    std::unique_ptr<Engine> engine_;
  };

  // Throws VisionError when a new engine cannot start.
  Lease take() {
    limitReadingThreads();
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!idle_.empty()) {
        std::unique_ptr<Engine> e = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(e));
      }
    }
    auto e = std::make_unique<Engine>();
    if (!e->failure.empty()) throw VisionError(e->failure);
    return Lease(*this, std::move(e));
  }

  void openSession() {
    std::lock_guard<std::mutex> hold(lock_);
    ++sessions_;
  }

  void closeSession() {
    std::vector<std::unique_ptr<Engine>> closing;
    std::lock_guard<std::mutex> hold(lock_);
    if (--sessions_ > 0) return;
    while (idle_.size() > kKeptOutsideSessions) {
      closing.push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
  }

 private:
  static constexpr size_t kKeptOutsideSessions = 1;

  void giveBack(std::unique_ptr<Engine> e) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sessions_ == 0 && idle_.size() >= kKeptOutsideSessions) return;  // closes, unlocked
    idle_.push_back(std::move(e));
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<Engine>> idle_;
  int64_t sessions_ = 0;
};

EnginePool& engines() {
  static EnginePool* pool = new EnginePool;  // engines may read until the process ends
  return *pool;
}

double cubicWeight(double t) {
  // Catmull-Rom.
  t = std::fabs(t);
  if (t < 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
  if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
  return 0;
}

// The four source positions and Catmull-Rom weights of each output position of one axis.
struct CubicTaps {
  std::vector<int64_t> index;  // 4 per output position, clamped to the source
  std::vector<double> weight;  // 4 per output position
};

CubicTaps cubicTaps(int64_t outLength, int64_t sourceLength, double scale) {
  CubicTaps taps;
  taps.index.resize(size_t(outLength * 4));
  taps.weight.resize(size_t(outLength * 4));
  for (int64_t o = 0; o < outLength; ++o) {
    const double s = (double(o) + 0.5) / scale - 0.5;
    const int64_t i = int64_t(std::floor(s));
    for (int k = 0; k < 4; ++k) {
      taps.index[size_t(o * 4 + k)] = std::clamp<int64_t>(i - 1 + k, 0, sourceLength - 1);
      taps.weight[size_t(o * 4 + k)] = cubicWeight(s - double(i - 1 + k));
    }
  }
  return taps;
}

// The pixels as the engine reads them best: dark text on a light ground, enlarged by `scale`
// with cubic interpolation. At scale 1 the interpolation is the identity, so the pixels are only
// copied (and inverted where needed). Otherwise each source row is filtered across once and the
// rows are then combined down, which adds the same products in the same order as filtering every
// output pixel from its 4 × 4 neighbours.
std::vector<uint8_t> prepared(const GrayPixels& image, double scale, int64_t w, int64_t h) {
  uint64_t sum = 0;
  const size_t count = size_t(image.width * image.height);
  for (size_t i = 0; i < count; ++i) sum += image.data[i];
  const bool invert = sum < 128 * uint64_t(count);
  std::vector<uint8_t> out(size_t(w * h));
  if (scale == 1.0 && w == image.width && h == image.height) {
    for (size_t i = 0; i < count; ++i) {
      out[i] = invert ? uint8_t(255 - image.data[i]) : image.data[i];
    }
    return out;
  }
  const CubicTaps across = cubicTaps(w, image.width, scale);
  const CubicTaps down = cubicTaps(h, image.height, scale);
  // Rows filtered across, made when first needed; the output walks down, so each source row is
  // needed by a short run of output rows only.
  std::vector<std::vector<double>> filtered(size_t(image.height));
  auto filteredRow = [&](int64_t y) -> const std::vector<double>& {
    std::vector<double>& row = filtered[size_t(y)];
    if (!row.empty()) return row;
    row.resize(size_t(w));
    const uint8_t* source = image.data + y * image.width;
    for (int64_t x = 0; x < w; ++x) {
      const int64_t* at = &across.index[size_t(x * 4)];
      const double* weight = &across.weight[size_t(x * 4)];
      double v = 0;
      for (int k = 0; k < 4; ++k) v += weight[k] * double(source[at[k]]);
      row[size_t(x)] = v;
    }
    return row;
  };
  int64_t released = 0;
  for (int64_t y = 0; y < h; ++y) {
    const int64_t* at = &down.index[size_t(y * 4)];
    const double* weight = &down.weight[size_t(y * 4)];
    // Rows above every tap of this output row are not needed again.
    for (; released < at[0]; ++released) std::vector<double>().swap(filtered[size_t(released)]);
    const std::vector<double>* rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = &filteredRow(at[j]);
    uint8_t* line = out.data() + y * w;
    for (int64_t x = 0; x < w; ++x) {
      double v = 0;
      for (int j = 0; j < 4; ++j) v += weight[j] * (*rows[j])[size_t(x)];
      const uint8_t g = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
      line[x] = invert ? uint8_t(255 - g) : g;
    }
  }
  return out;
}

// The answers of the latest reads, by level and pixels: the engine reads the same pixels the same
// way at a level, so pixels read before (a screen that has not changed since its last read) are
// answered again without reading them, and pixels being read on another thread wait for that
// read. Holds at most kMemoryBytes of pixels; shared by every thread.
class ReadMemory {
 public:
  static constexpr size_t kMemoryBytes = size_t(48) << 20;
  using Answer = std::optional<std::vector<TextObservation>>;

  // The answer for the pixels, from memory or from `read` (run on this thread, once for pixels
  // that several threads ask for at the same time). A read that fails is not kept.
  Answer answer(const GrayPixels& image, RecognitionLevel level,
                const std::function<Answer()>& read) {
    const size_t size = size_t(image.width * image.height);
    const size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(image.data), size));
    std::promise<Answer> promise;
    std::shared_ptr<Entry> made;
    // Waits and reads happen outside the lock: a read being made ends by taking it (to forget a
    // failed read), and the other threads' reads of other pixels go on meanwhile.
    std::optional<std::shared_future<Answer>> known;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const Entry& e = **it;
        if (e.hash != hash || e.level != level || e.width != image.width ||
            e.height != image.height || std::memcmp(e.pixels.data(), image.data, size) != 0) {
          continue;
        }
        known = e.answer;
        entries_.splice(entries_.begin(), entries_, it);
        break;
      }
      if (!known && size <= kMemoryBytes) {
        made = std::make_shared<Entry>(Entry{level, image.width, image.height, hash,
                                             std::vector<uint8_t>(image.data, image.data + size),
                                             promise.get_future().share()});
        entries_.push_front(made);
        bytes_ += size;
        while (bytes_ > kMemoryBytes) {
          bytes_ -= entries_.back()->pixels.size();
          entries_.pop_back();
        }
      }
    }
    if (known) return waitFor(*known);
    if (!made) return read();
    Answer lines;
    try {
      lines = read();
    } catch (...) {
      forget(made);
      promise.set_exception(std::current_exception());
      throw;
    }
    if (!lines) forget(made);
    promise.set_value(lines);
    return lines;
  }

 private:
  struct Entry {
    RecognitionLevel level;
    int64_t width;
    int64_t height;
    size_t hash;
    std::vector<uint8_t> pixels;
    std::shared_future<Answer> answer;
  };

  static Answer waitFor(const std::shared_future<Answer>& answer) { return answer.get(); }

  void forget(const std::shared_ptr<Entry>& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it == entries_.end()) return;
    bytes_ -= entry->pixels.size();
    entries_.erase(it);
  }

  std::mutex lock_;
  std::list<std::shared_ptr<Entry>> entries_;  // the latest used first
  size_t bytes_ = 0;
};

ReadMemory& readMemory() {
  static ReadMemory memory;
  return memory;
}

// One read by the thread's engine; none when the engine fails to read.
std::optional<std::vector<TextObservation>> readWithEngine(Engine& e, const GrayPixels& image,
                                                           RecognitionLevel level) {
  std::vector<TextObservation> lines;
  const double scale = level == RecognitionLevel::accurate ? kAccurateScale : 1.0;
  const int64_t w = int64_t(std::lround(double(image.width) * scale));
  const int64_t h = int64_t(std::lround(double(image.height) * scale));
  const std::vector<uint8_t> pixels = prepared(image, scale, w, h);
  const detail::SerialRegions serial;
  const detail::PlainLineImages plainLines;
  const double W = double(w), H = double(h);
  e.api.SetImage(pixels.data(), int(w), int(h), 1, int(w));
  e.api.SetSourceResolution(int(96 * scale));
  if (e.api.Recognize(nullptr) != 0) {
    e.api.Clear();
    return std::nullopt;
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

}  // namespace

RecognitionSession::RecognitionSession() { engines().openSession(); }

RecognitionSession::~RecognitionSession() { engines().closeSession(); }

std::optional<std::vector<TextObservation>> tryRecognizeText(const GrayPixels& image,
                                                             RecognitionLevel level) {
  // The engine first: one that cannot start is an error even for pixels read before.
  EnginePool::Lease lease = engines().take();
  Engine& e = lease.engine();
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) {
    return std::vector<TextObservation>{};
  }
  return readMemory().answer(image, level, [&] { return readWithEngine(e, image, level); });
}

std::vector<TextObservation> recognizeText(const GrayPixels& image, RecognitionLevel level) {
  return tryRecognizeText(image, level).value_or(std::vector<TextObservation>{});
}

}  // namespace platform::vision
