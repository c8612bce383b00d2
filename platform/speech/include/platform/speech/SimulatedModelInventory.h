// SimulatedModelInventory: the models on this computer, in a model folder, and their
// installation, simulated by copying the distribution's packaged model there with progress by
// bytes (nothing is downloaded).
#pragma once

#include <filesystem>
#include <functional>

#include "platform/speech/SpeechLocales.h"

namespace platform::speech {

// One folder per model ("<folder>/<modelName>"), moved into place only when complete. Used by
// one thread at a time.
class SimulatedModelInventory {
 public:
  // How often installation reports its progress, at most.
  static constexpr double kProgressIntervalSeconds = 0.5;

  // `$TESSERINE_SPEECH_MODELS`, else `$XDG_DATA_HOME/tesserine/speech-models`, else
  // `$HOME/.local/share/tesserine/speech-models`.
  static std::filesystem::path defaultFolder();

  explicit SimulatedModelInventory(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  bool isInstalled(const SpeechLocale& locale) const;
  // The installed model's folder.
  std::filesystem::path modelPath(const SpeechLocale& locale) const;
  // Copies the packaged model: `onProgress` gets 0 at once, the share of bytes copied at most
  // every kProgressIntervalSeconds, and 1.0 when the model is in place. `isCancelled` is asked
  // between chunks; a cancelled installation leaves nothing and throws SpeechError "cancelled"
  // only when `isCancelled` says so. Throws SpeechError when the packaged model is missing or
  // the copy fails (nothing is left behind).
  void install(const SpeechLocale& locale, const std::function<void(double)>& onProgress,
               const std::function<bool()>& isCancelled) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace platform::speech
