// SystemTranscription: the speech of a media file as timed words: the locale checked, its model
// installed when missing, the sound fed to the recognizer and each word handed out as soon as
// its utterance ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <platform/speech/SimulatedModelInventory.h>

#include "halvard/transcription/TranscribedWord.h"

namespace halvard::transcription {

struct SystemTranscription {
  SystemTranscription() = delete;

  static std::vector<TranscriptionLocale> supportedLocales();

  // Blocking work on a thread of its own. Throws TranscriptionError for a locale outside the
  // table (before anything is opened), platform::speech::SpeechError when the model cannot be
  // installed or read, MediaError when the file's sound cannot be read, and CancellationError
  // when the call's task is cancelled. `onProgress` follows the end of each word against the
  // file's duration and ends with 1.0.
  static std::vector<TranscribedWord> transcribe(
      const std::string& path, const std::string& localeIdentifier,
      const std::function<void(const TranscribedWord&)>& onWord,
      const std::function<void(double)>& onModelDownloadProgress,
      const std::function<void(double)>& onProgress,
      const platform::speech::SimulatedModelInventory& inventory);
};

}  // namespace halvard::transcription
