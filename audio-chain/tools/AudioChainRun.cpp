// audio_chain_run: runs the chain's processors over a take from the command line, for tests and
// benchmarks.
//
//   audio_chain_run measure TAKE [QUIETEST LOUDABOVE WITHIN]   JSON of the take's measurement
//   audio_chain_run classify TAKE JSON                         kept ranges [[start, end], ...]
//   audio_chain_run process TAKE OUT.wav NAME=JSON ...         the nodes in series, float WAV
//
// Failure: exit status 1, the first line on stderr "AudioChainError <case>: <what is wrong>" (or
// the error's own text for anything else).
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/AudioUnitEffect.h>
#include <audio_chain/ClassifySound.h>
#include <audio_chain/Equalizer.h>
#include <audio_chain/Keep.h>
#include <audio_chain/Leveler.h>
#include <audio_chain/Lookahead.h>
#include <audio_chain/Measure.h>
#include <audio_chain/Normalize.h>
#include <audio_chain/Resample.h>
#include <audio_chain/RestoreSibilance.h>
#include <audio_chain/Sibilance.h>
#include <graph/Run.h>

using namespace audio_chain;
using nlohmann::json;
using G = graph::Graph<PCMBuffer>;

namespace {

// Counted in frames, so a stereo block holds twice as many samples.
constexpr size_t kBlock = 4096;

// A take read in blocks of at most 4096 frames; mono is used for both channels.
class TakeReader {
 public:
  // A constructor that throws gets no destructor call, so the refusal branch closes the file
  // itself. A negative rate is raised to 0 before the cast, where it would otherwise wrap to a
  // huge unsigned number; SampleRate::of then refuses the 0.
  explicit TakeReader(const std::string& path) {
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    channels_ = info.channels;
    auto rate = SampleRate::of(static_cast<uint32_t>(std::max(0, info.samplerate)));
    if (channels_ < 1 || channels_ > 2 || !rate) {
      sf_close(file_);
      throw std::runtime_error(path + ": not a mono or stereo take");
    }
    rate_ = *rate;
  }
  ~TakeReader() { sf_close(file_); }
  // A copy would hold the same handle and close it a second time.
  TakeReader(const TakeReader&) = delete;
  SampleRate rate() const { return rate_; }

  // Gives the next block, shorter than 4096 frames when the take runs out, and nullopt once no
  // frames are read. The reading loops in this program stop on that nullopt.
  std::optional<PCMBuffer> next() {
    std::vector<float> interleaved(kBlock * static_cast<size_t>(channels_));
    const sf_count_t n = sf_readf_float(file_, interleaved.data(), kBlock);
    if (n <= 0) return std::nullopt;
    PCMBuffer b;
    b.sampleRate = rate_;
    b.left.resize(static_cast<size_t>(n));
    b.right.resize(static_cast<size_t>(n));
    const size_t c = static_cast<size_t>(channels_);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      b.left[i] = interleaved[i * c];
      // The last channel of the frame: for stereo index 2i + 1, for mono index i again, so both
      // sides get the same sample.
      b.right[i] = interleaved[i * c + c - 1];
    }
    return b;
  }

 private:
  SNDFILE* file_;
  int channels_;
  SampleRate rate_ = SampleRate::kHz48k;
};

// A float stereo WAV written block by block; the rate comes with the first block.
class WavWriter {
 public:
  explicit WavWriter(std::string path) : path_(std::move(path)) {}
  // Closes the file when an exception skips close(); after a normal close() the handle is null and
  // nothing is left to do here.
  ~WavWriter() {
    if (file_) sf_close(file_);
  }
  // Opens the file on the first call, because the rate after the nodes is not known earlier. An
  // empty first block takes the fallback rate instead of its own.
  void write(const PCMBuffer& b, SampleRate fallback) {
    if (!file_) open(b.frames() ? b.sampleRate : fallback);
    std::vector<float> interleaved(static_cast<size_t>(b.frames()) * 2);
    for (size_t i = 0; i < b.left.size(); ++i) {
      interleaved[2 * i] = b.left[i];
      interleaved[2 * i + 1] = b.right[i];
    }
    // libsndfile returns the number of frames written, so a smaller count means the write failed
    // part way, for example on a full disk.
    if (sf_writef_float(file_, interleaved.data(), b.frames()) != b.frames()) {
      throw std::runtime_error(path_ + ": " + sf_strerror(file_));
    }
  }
  // Opens the file if no block was ever written, so a run without output still leaves a valid WAV
  // with no frames, at the fallback rate.
  void close(SampleRate fallback) {
    if (!file_) open(fallback);
    sf_close(file_);
    file_ = nullptr;
  }

 private:
  void open(SampleRate rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate.value());
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!file_) throw std::runtime_error(path_ + ": " + sf_strerror(nullptr));
  }
  std::string path_;
  SNDFILE* file_ = nullptr;
};

// Reads the whole take from its start with a reader of its own, so a caller that also processes
// the take goes through the file more than once.
Measure measureTake(const std::string& path, Level quietest, double loudAbove) {
  TakeReader take(path);
  Measure m(take.rate(), quietest, loudAbove);
  while (auto b = take.next()) m.add(*b);
  return m;
}

// A missing value becomes JSON null, which keeps the key present in the output.
json orNull(std::optional<float> v) { return v ? json(*v) : json(nullptr); }

int measureCommand(int argc, char** argv) {
  // argc counts the program and the command: 3 means the take alone, 6 the take with all three
  // thresholds. Giving only some of them is refused.
  if (argc != 3 && argc != 6)
    throw std::invalid_argument("measure TAKE [QUIETEST LOUDABOVE WITHIN]");
  // Uses the default unless all three thresholds were given. The whole argument must be a number:
  // strtod leaves end at the start for "abc" and at the x for "12x", and both are refused.
  auto argument = [&](int i, const char* name, double otherwise) {
    if (argc != 6) return otherwise;
    char* end = nullptr;
    const double v = std::strtod(argv[i], &end);
    if (end == argv[i] || *end != '\0')
      throw std::invalid_argument(std::string(name) + " is not a number");
    return v;
  };
  const Level quietest{static_cast<float>(argument(3, "QUIETEST", -70))};
  const double loudAbove = argument(4, "LOUDABOVE", 0.4);
  const Decibel within{static_cast<float>(argument(5, "WITHIN", 60))};
  Measure m = measureTake(argv[2], quietest, loudAbove);
  json out;
  out["rate"] = m.rate().value();
  out["samples"] = m.samples();
  out["peak"] = m.peak().value;
  auto levels = m.channelLevels();
  out["channelLevels"] =
      levels ? json::array({levels->first.value, levels->second.value}) : json(nullptr);
  auto typical = m.typicalLoudLevel();
  out["typicalLoudLevel"] = orNull(typical ? std::optional<float>(typical->value) : std::nullopt);
  auto bands = m.bandLevels();
  if (bands) {
    out["bandLevels"] = json::array();
    for (Decibel d : *bands) out["bandLevels"].push_back(d.value);
  } else {
    out["bandLevels"] = nullptr;
  }
  // WITHIN plays no part while the take is being read; it is applied only to this query on the
  // finished measurement.
  auto highest = m.highestFrequencyWithContent(within);
  out["highestFrequencyWithContent"] =
      orNull(highest ? std::optional<float>(highest->value) : std::nullopt);
  std::cout << out.dump() << "\n";
  return 0;
}

// Settings: a key that is absent or null is refused, never filled with a default.
const json& need(const json& settings, const char* key) {
  // contains() has to come first, because operator[] on a const json object is undefined for an
  // absent key. It is also false for anything that is not an object, so an array given as settings
  // is reported as a missing setting. The returned reference points into settings and lives only
  // as long as they do.
  if (!settings.contains(key) || settings[key].is_null()) {
    throw std::invalid_argument(std::string("missing setting \"") + key + "\"");
  }
  return settings[key];
}
double number(const json& s, const char* key) {
  const json& v = need(s, key);
  if (!v.is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
  return v.get<double>();
}
int64_t integer(const json& s, const char* key) {
  const double v = number(s, key);
  // Up to 2^53 a double holds every whole number exactly; beyond it neighbours merge, so larger
  // values are refused. Written as a negated <=, the test also catches NaN, and trunc refuses
  // fractions such as 0.5.
  if (!(std::fabs(v) <= 9007199254740992.0) || std::trunc(v) != v) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not a whole number");
  }
  return static_cast<int64_t>(v);
}
Level level(const json& s, const char* key) { return Level{static_cast<float>(number(s, key))}; }
Decibel decibel(const json& s, const char* key) {
  return Decibel{static_cast<float>(number(s, key))};
}
// Takes the value itself and not its parent object, so that "keep" can check each entry of a list
// with it; the key serves only the error text.
std::pair<double, double> pairOf(const json& v, const char* key) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not a range [low, high]");
  }
  return {v[0].get<double>(), v[1].get<double>()};
}
HertzRange hertz(const json& s, const char* key) {
  auto [lo, hi] = pairOf(need(s, key), key);
  return HertzRange{Hertz{static_cast<float>(lo)}, Hertz{static_cast<float>(hi)}};
}
ClosedRange<Decibel> decibels(const json& s, const char* key) {
  auto [lo, hi] = pairOf(need(s, key), key);
  return {Decibel{static_cast<float>(lo)}, Decibel{static_cast<float>(hi)}};
}
std::vector<std::string> labels(const json& v, const char* key) {
  if (!v.is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> out;
  // An entry that is not a string makes get throw a json exception, which main reports like other
  // standard exceptions.
  for (const json& l : v) out.push_back(l.get<std::string>());
  return out;
}

// "nearSpeech" may be absent or null, and the classifier is then built without it. Once given, its
// labels, confidence and distance are all required.
ClassifySound classifierFrom(const json& s) {
  std::optional<ClassifySound::NearSpeech> near;
  if (s.contains("nearSpeech") && !s["nearSpeech"].is_null()) {
    const json& n = s["nearSpeech"];
    near.emplace(labels(need(n, "labels"), "labels"), number(n, "confidence"), number(n, "within"));
  }
  return ClassifySound(labels(need(s, "speech"), "speech"), number(s, "speechConfidence"),
                       std::move(near), number(s, "shortestCut"));
}

int classifyCommand(int argc, char** argv) {
  if (argc != 4) throw std::invalid_argument("classify TAKE JSON");
  // The settings are parsed before the take is opened, so faulty JSON is reported without reading
  // any audio.
  ClassifySound classify = classifierFrom(json::parse(argv[3]));
  TakeReader take(argv[2]);
  while (auto b = take.next()) classify.add(*b);
  json out = json::array();
  // Asked for only after the loop has added every block, so the ranges take the whole take into
  // account.
  for (const SecondsRange& r : classify.kept()) out.push_back(json::array({r.lower, r.upper}));
  std::cout << out.dump() << "\n";
  return 0;
}

// Builds one node from its name and settings. "normalize" and "matchEq" dereference measure
// without a test, so the caller must have filled it for them; a new node that uses it must also be
// added to the condition in processCommand.
G nodeFrom(const std::string& name, const json& s, const std::string& takePath,
           const std::optional<Measure>& measure) {
  if (name == "resample") {
    auto rate = [&](const char* key) {
      const double v = number(s, key);
      auto r =
          v >= 1 && v <= 4294967295.0 ? SampleRate::of(static_cast<uint32_t>(v)) : std::nullopt;
      if (!r || static_cast<double>(r->value()) != v) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a sample rate");
      }
      return *r;
    };
    return G::node(Resample(rate("from"), rate("to")));
  }
  if (name == "normalize") {
    return G::node(Normalize(*measure, level(s, "peak"), decibel(s, "silentChannelBelow")));
  }
  if (name == "keep") {
    std::vector<SecondsRange> ranges;
    for (const json& r : need(s, "seconds")) {
      auto [lo, hi] = pairOf(r, "seconds");
      ranges.push_back({lo, hi});
    }
    return G::node(Keep(ranges, number(s, "start")));
  }
  if (name == "matchEq") {
    std::vector<Decibel> target;
    for (const json& v : need(s, "target")) target.push_back(Decibel{v.get<float>()});
    // The equalizers, the leveler and the sibilance node work on windows that reach ahead of their
    // output, so each is wrapped in a Lookahead before it becomes a node.
    return G::node(Lookahead(matchEqualizer(*measure, target, decibels(s, "correction"))));
  }
  if (name == "dynamicEq") {
    std::optional<HertzRange> reference;
    // Without a reference band the optional stays empty and is passed on that way; the other
    // settings of this node are required.
    if (s.contains("reference") && !s["reference"].is_null()) reference = hertz(s, "reference");
    return G::node(Lookahead(dynamicEqualizer(
        integer(s, "frame"), hertz(s, "detector"), reference, decibel(s, "allowed"),
        static_cast<float>(number(s, "ratio")), decibel(s, "maxCut"), hertz(s, "cut"),
        static_cast<float>(number(s, "taperOctaves")), number(s, "attack"), number(s, "release"))));
  }
  if (name == "leveler") {
    return G::node(
        Lookahead(Leveler(level(s, "speech"), level(s, "target"), decibel(s, "holdBelowSpeech"),
                          level(s, "floor"), decibels(s, "gainRange"), number(s, "window"),
                          number(s, "look"), number(s, "fall"), number(s, "rise"))));
  }
  if (name == "restoreSibilance") {
    // The detector needs the complete take before the node can be built, so the file is read here
    // in a pass of its own. It therefore hears the take as recorded, not the output of the nodes
    // placed before this one, and it is moved into the node once it has heard everything.
    TakeReader take(takePath);
    auto [shortest, longest] = pairOf(need(s, "length"), "length");
    Sibilance detector(take.rate(), hertz(s, "detector"), hertz(s, "reference"), hertz(s, "fill"),
                       decibel(s, "overReference"), decibel(s, "overFloor"),
                       number(s, "floorWindow"), number(s, "floorShare"), {shortest, longest});
    while (auto b = take.next()) detector.add(*b);
    return G::node(Lookahead(
        RestoreSibilance(std::move(detector), decibel(s, "gain"), level(s, "speech"),
                         number(s, "nearSpeech"), decibel(s, "pauseBelowSpeech"),
                         decibel(s, "underRecording"), number(s, "fade"), number(s, "start"))));
  }
  if (name == "audioUnit") {
    std::vector<std::pair<uint64_t, float>> parameters;
    if (s.contains("parameters") && !s["parameters"].is_null()) {
      for (auto& [key, value] : s["parameters"].items()) {
        // Nineteen digits make at most 9999999999999999999, which is below 2^64, so stoull cannot
        // overflow. Accepting digits only also keeps out the signs and leading spaces that stoull
        // would take.
        if (key.empty() || key.size() > 19 ||
            key.find_first_not_of("0123456789") != std::string::npos) {
          throw std::invalid_argument("parameter address \"" + key + "\" is not a decimal number");
        }
        parameters.emplace_back(std::stoull(key), value.get<float>());
      }
    }
    return G::node(
        AudioUnitEffect(need(s, "type").get<std::string>(), need(s, "subtype").get<std::string>(),
                        need(s, "manufacturer").get<std::string>(), std::move(parameters)));
  }
  throw std::invalid_argument("unknown node \"" + name + "\"");
}

// Three stages: parse all node arguments, build the nodes, then stream the take through them. An
// argument count of 4 is enough, which leaves the list of nodes empty.
int processCommand(int argc, char** argv) {
  if (argc < 4) throw std::invalid_argument("process TAKE OUT.wav NODE...");
  const std::string takePath = argv[2];
  std::vector<std::pair<std::string, json>> specs;
  bool needsMeasure = false;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splits at the first equals sign, so the JSON after it may contain more of them.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("a node is NAME=JSON: " + arg);
    specs.emplace_back(arg.substr(0, eq), json::parse(arg.substr(eq + 1)));
    // Measuring costs a full extra pass over the take, so it is done once, and only if some node
    // needs the result.
    needsMeasure =
        needsMeasure || specs.back().first == "normalize" || specs.back().first == "matchEq";
  }
  std::optional<Measure> measure;
  // The same thresholds that the measure command uses when none are given, so both report on the
  // take alike.
  if (needsMeasure) measure = measureTake(takePath, Level{-70}, 0.4);
  std::vector<G> nodes;
  for (const auto& [name, settings] : specs) {
    // All nodes are built before any output is opened, so a refused setting leaves an existing
    // OUT.wav untouched.
    nodes.push_back(nodeFrom(name, settings, takePath, measure));
  }
  TakeReader take(takePath);
  WavWriter out(argv[3]);
  // Starts as the take's rate and follows each block that leaves the series, so after a resample
  // it holds the new rate. The starting value matters when no block comes out at all.
  SampleRate last = take.rate();
  graph::run(graph::Series(std::move(nodes)), take, [&](PCMBuffer b) {
    last = b.sampleRate;
    out.write(b, last);
  });
  // Called explicitly because the destructor does not create a file that was never opened.
  out.close(last);
  return 0;
}

}  // namespace

// Commands return their own status, and an exception caught here prints its message and ends in
// status 1. The specific error types are caught ahead of std::exception so that their prefixes are
// printed; a handler for the base class placed first would take over any type derived from it.
int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "measure") == 0) return measureCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "classify") == 0) return classifyCommand(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "process") == 0) return processCommand(argc, argv);
    std::cerr << "usage: audio_chain_run measure|classify|process ...\n";
    return 1;
  } catch (const AudioChainError& e) {
    // what() goes out first because callers read the first line of stderr; the streamed form of
    // the error follows on the next.
    std::cerr << "AudioChainError " << e.what() << "\n" << e << "\n";
  } catch (const graph::GraphError& e) {
    std::cerr << "GraphError " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  return 1;
}
