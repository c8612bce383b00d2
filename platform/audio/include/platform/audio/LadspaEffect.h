// LadspaEffect: effect plugins on LADSPA, found by unique ID in the plugin folders and run as
// one stereo effect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

struct LadspaPlugin;  // one plugin of a loaded library; lives as long as the process

// Plugins are looked up only among those found in the folders of LADSPA_PATH (colon-separated;
// /usr/lib/ladspa when unset or empty): every regular "*.so" file there is loaded once per
// process and folder list, and its plugins with one or two audio inputs and as many outputs are
// listed. A caller names a plugin by its ID, never by a file.
//
//   auto effect = LadspaEffect::make(1049, 48000);   // absent: no such plugin
//   effect->setParameter(0, 2.0f);                   // false: no such control input
//   effect->start();
//   effect->process(left, right, frames);
class LadspaEffect {
 public:
  // Absent when no plugin found has this ID (or it could not be instantiated).
  static std::unique_ptr<LadspaEffect> make(uint32_t uniqueId, double rate);
  ~LadspaEffect();
  LadspaEffect(const LadspaEffect&) = delete;
  LadspaEffect& operator=(const LadspaEffect&) = delete;

  // True when the plugin has at least one control input port.
  bool hasParameters() const noexcept;
  // Sets the control input port with this port index to the value, unchanged, in every
  // instance. False, and nothing changes, for an index that is not a control input port.
  // Ports never set keep the plugin's default. REQUIRES: before start().
  bool setParameter(uint64_t port, float value);
  // Activates the instances and reads the plugin's "latency" output port after a run of zero
  // frames; 0 when it has none.
  void start();
  // The latency that start() read, in seconds.
  double latencySeconds() const noexcept { return latencySeconds_; }
  // Runs the frames through the plugin in place, in blocks of at most kBlock frames (a mono
  // plugin runs one instance per channel). REQUIRES: start() was called.
  void process(float* left, float* right, size_t frames);

  static constexpr size_t kBlock = 4096;

 private:
  struct Instance;
  LadspaEffect(const LadspaPlugin& plugin, double rate);
  void connectAudio(size_t instance);

  const LadspaPlugin& plugin_;
  double rate_;
  std::vector<float> controls_;              // one per port; only control inputs are used
  std::vector<std::vector<float>> outputs_;  // per instance, one per port: control outputs
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<float> in_[2], out_[2];
  double latencySeconds_ = 0;
  bool started_ = false;
};

}  // namespace platform::audio
