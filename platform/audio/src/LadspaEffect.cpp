/*
 * Runs a LADSPA plugin, looked up by its unique ID in the plugin folders, as an in-place stereo
 * effect. make() scans and caches the libraries, instantiates the plugin and sets its controls to
 * their defaults. start() must come before process(), because it connects the ports to the
 * effect's own buffers, activates the instances and measures the latency. After that, each run
 * reads and writes through those fixed connections.
 */
#include <platform/audio/LadspaEffect.h>

#include <dirent.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::audio {

// A descriptor with the indexes of its audio ports in port order, so the first input pairs with
// the first output.
struct LadspaPlugin {
  const LADSPA_Descriptor* descriptor;
  std::vector<unsigned long> audioIn, audioOut;
  std::optional<unsigned long> latencyPort;
};

namespace {

std::vector<std::string> pluginFolders() {
  const char* env = std::getenv("LADSPA_PATH");
  std::string list = env && *env ? env : "/usr/lib/ladspa";
  std::vector<std::string> folders;
  std::stringstream in(list);
  for (std::string f; std::getline(in, f, ':');) {
    if (!f.empty()) folders.push_back(f);
  }
  return folders;
}

// Accepts only plugins with one input and one output, or two of each, that provide the functions
// needed to run them. A control output named exactly "latency" is remembered so that start() can
// read it.
std::optional<LadspaPlugin> usable(const LADSPA_Descriptor* d) {
  LadspaPlugin p{d, {}, {}, std::nullopt};
  for (unsigned long i = 0; i < d->PortCount; ++i) {
    const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
    if (LADSPA_IS_PORT_AUDIO(pd)) {
      (LADSPA_IS_PORT_INPUT(pd) ? p.audioIn : p.audioOut).push_back(i);
    } else if (LADSPA_IS_PORT_CONTROL(pd) && LADSPA_IS_PORT_OUTPUT(pd) && d->PortNames[i] &&
               std::strcmp(d->PortNames[i], "latency") == 0) {
      p.latencyPort = i;
    }
  }
  const size_t n = p.audioIn.size();
  if ((n != 1 && n != 2) || p.audioOut.size() != n || !d->instantiate || !d->connect_port ||
      !d->run) {
    return std::nullopt;
  }
  return p;
}

// Every usable plugin in the folders, loaded once per folder list; libraries stay loaded.
const std::vector<LadspaPlugin>& pluginsIn(const std::vector<std::string>& folders) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::vector<LadspaPlugin>> loaded;
  std::lock_guard lock(mutex);
  auto found = loaded.find(folders);
  if (found != loaded.end()) return found->second;
  // The entry is filled under the lock and not changed afterwards, and map nodes do not move, so
  // the returned reference stays valid. An empty result is cached too: plugins installed later are
  // not seen by this process for the same folder list.
  std::vector<LadspaPlugin>& plugins = loaded[folders];
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order. Sorting makes the choice repeatable when two libraries share a
    // unique ID, as make() takes the first match: earlier folder, then earlier name.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!library) continue;
      auto descriptorOf =
          reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
      if (!descriptorOf) {
        dlclose(library);
        continue;
      }
      // The library marks the end of its plugins by returning null for the first index past the
      // last.
      for (unsigned long i = 0; const LADSPA_Descriptor* d = descriptorOf(i); ++i) {
        if (auto p = usable(d)) plugins.push_back(std::move(*p));
      }
    }
  }
  return plugins;
}

// The plugin's default for a control input port, from its hints (0 without one).
float defaultValue(const LADSPA_PortRangeHint& hint, double rate) {
  const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
  float lower = hint.LowerBound, upper = hint.UpperBound;
  // Such bounds are multiples of the sample rate: an upper bound of 0.5 at 48000 Hz becomes 24000.
  if (LADSPA_IS_HINT_SAMPLE_RATE(h)) {
    lower *= static_cast<float>(rate);
    upper *= static_cast<float>(rate);
  }
  // Logarithms need positive bounds; otherwise the interpolation falls back to linear. For 20 to
  // 20000, the middle default is about 632 on the logarithmic scale and 10010 on the linear one.
  const bool log = LADSPA_IS_HINT_LOGARITHMIC(h) && lower > 0 && upper > 0;
  auto between = [&](float share) {
    if (log) return std::exp(std::log(lower) * (1 - share) + std::log(upper) * share);
    return lower * (1 - share) + upper * share;
  };
  switch (h & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM:
      return lower;
    case LADSPA_HINT_DEFAULT_LOW:
      return between(0.25f);
    case LADSPA_HINT_DEFAULT_MIDDLE:
      return between(0.5f);
    case LADSPA_HINT_DEFAULT_HIGH:
      return between(0.75f);
    case LADSPA_HINT_DEFAULT_MAXIMUM:
      return upper;
    case LADSPA_HINT_DEFAULT_1:
      return 1;
    case LADSPA_HINT_DEFAULT_100:
      return 100;
    case LADSPA_HINT_DEFAULT_440:
      return 440;
    default:
      return 0;
  }
}

}  // namespace

// Owns one plugin handle. cleanup comes last because it frees the handle; both functions are
// optional in a descriptor and are checked.
struct LadspaEffect::Instance {
  const LADSPA_Descriptor* d;
  LADSPA_Handle handle;
  ~Instance() {
    if (d->deactivate) d->deactivate(handle);
    if (d->cleanup) d->cleanup(handle);
  }
};

std::unique_ptr<LadspaEffect> LadspaEffect::make(uint32_t uniqueId, double rate) {
  for (const LadspaPlugin& p : pluginsIn(pluginFolders())) {
    if (p.descriptor->UniqueID != uniqueId) continue;
    std::unique_ptr<LadspaEffect> effect(new LadspaEffect(p, rate));
    // No instances means the plugin refused to instantiate; the search does not go on to another
    // plugin with the same ID.
    if (effect->instances_.empty()) return nullptr;
    return effect;
  }
  return nullptr;
}

LadspaEffect::LadspaEffect(const LadspaPlugin& plugin, double rate)
    : plugin_(plugin), rate_(rate), controls_(plugin.descriptor->PortCount, 0.0f) {
  const LADSPA_Descriptor* d = plugin.descriptor;
  for (unsigned long i = 0; i < d->PortCount; ++i) {
    if (LADSPA_IS_PORT_CONTROL(d->PortDescriptors[i]) &&
        LADSPA_IS_PORT_INPUT(d->PortDescriptors[i])) {
      controls_[i] = defaultValue(d->PortRangeHints[i], rate);
    }
  }
  for (auto& b : in_) b.assign(kBlock, 0.0f);
  for (auto& b : out_) b.assign(kBlock, 0.0f);
  // A mono plugin gets two instances, one per channel, so each side keeps its own filter state; a
  // stereo plugin needs one.
  const size_t count = plugin.audioIn.size() == 1 ? 2 : 1;
  for (size_t k = 0; k < count; ++k) {
    LADSPA_Handle h = d->instantiate(d, static_cast<unsigned long>(rate));
    if (!h) {
      // All or nothing: if the second mono instance fails, the first is destroyed as well.
      instances_.clear();
      return;
    }
    instances_.push_back(std::unique_ptr<Instance>(new Instance{d, h}));
  }
}

LadspaEffect::~LadspaEffect() = default;

bool LadspaEffect::hasParameters() const noexcept {
  const LADSPA_Descriptor* d = plugin_.descriptor;
  for (unsigned long i = 0; i < d->PortCount; ++i) {
    if (LADSPA_IS_PORT_CONTROL(d->PortDescriptors[i]) &&
        LADSPA_IS_PORT_INPUT(d->PortDescriptors[i])) {
      return true;
    }
  }
  return false;
}

// The port is the plugin's own port index, and audio ports and output controls are refused. The
// instances read controls_ through the pointers connected in start(), so a new value reaches both
// channels at the next run without reconnecting. The value is not limited to the port's hinted
// range.
bool LadspaEffect::setParameter(uint64_t port, float value) {
  const LADSPA_Descriptor* d = plugin_.descriptor;
  if (port >= d->PortCount) return false;
  const LADSPA_PortDescriptor pd = d->PortDescriptors[port];
  if (!LADSPA_IS_PORT_CONTROL(pd) || !LADSPA_IS_PORT_INPUT(pd)) return false;
  controls_[port] = value;
  return true;
}

void LadspaEffect::start() {
  const LADSPA_Descriptor* d = plugin_.descriptor;
  // Each instance gets its own output controls, so two instances never write one float.
  outputs_.assign(instances_.size(), std::vector<float>(d->PortCount, 0.0f));
  for (size_t k = 0; k < instances_.size(); ++k) {
    LADSPA_Handle h = instances_[k]->handle;
    for (unsigned long i = 0; i < d->PortCount; ++i) {
      const LADSPA_PortDescriptor pd = d->PortDescriptors[i];
      if (LADSPA_IS_PORT_CONTROL(pd)) {
        d->connect_port(h, i, LADSPA_IS_PORT_INPUT(pd) ? &controls_[i] : &outputs_[k][i]);
      }
    }
    connectAudio(k);
    if (d->activate) d->activate(h);
  }
  started_ = true;
  // A run of zero frames lets the plugin write its output controls, latency among them, before any
  // audio passes. All ports must be connected by then.
  for (size_t k = 0; k < instances_.size(); ++k) d->run(instances_[k]->handle, 0);
  double latency = 0;
  if (plugin_.latencyPort) {
    // The slowest instance counts: 480 frames at 48000 Hz give 0.01 s.
    for (const auto& o : outputs_) latency = std::max<double>(latency, o[*plugin_.latencyPort]);
  }
  latencySeconds_ = latency / rate_;
}

// For a stereo plugin both channels go to the single instance; for a mono one, k is the instance
// and also the channel it handles.
void LadspaEffect::connectAudio(size_t k) {
  const LADSPA_Descriptor* d = plugin_.descriptor;
  LADSPA_Handle h = instances_[k]->handle;
  if (plugin_.audioIn.size() == 2) {
    for (size_t c = 0; c < 2; ++c) {
      d->connect_port(h, plugin_.audioIn[c], in_[c].data());
      d->connect_port(h, plugin_.audioOut[c], out_[c].data());
    }
  } else {
    d->connect_port(h, plugin_.audioIn[0], in_[k].data());
    d->connect_port(h, plugin_.audioOut[0], out_[k].data());
  }
}

// Works in blocks of at most kBlock frames, the size of the buffers the ports are connected to;
// the last block may be shorter. Copying in and out keeps the plugin's inputs and outputs in
// separate memory, which matters because some plugins cannot run in place.
void LadspaEffect::process(float* left, float* right, size_t frames) {
  const LADSPA_Descriptor* d = plugin_.descriptor;
  float* channels[2] = {left, right};
  for (size_t at = 0; at < frames; at += kBlock) {
    const size_t n = std::min(kBlock, frames - at);
    for (size_t c = 0; c < 2; ++c) std::memcpy(in_[c].data(), channels[c] + at, n * sizeof(float));
    for (const auto& instance : instances_) d->run(instance->handle, n);
    for (size_t c = 0; c < 2; ++c) std::memcpy(channels[c] + at, out_[c].data(), n * sizeof(float));
  }
}

}  // namespace platform::audio
