// Transcription: the transcription group: whether the recognizer is here, its locales, and the
// timed words of a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include "halvard/transcription/TranscribedWord.h"

namespace halvard::transcription {

struct Transcription {
  Transcription() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();
  static constexpr const char* kDefaultLocaleIdentifier = "en_US";

  // Each answers by SystemVersion::current(): below the recognizer's minimum isSupported is
  // false, supportedLocales empty and transcribe fails with TranscriptionError before any file
  // is opened. Models live in SimulatedModelInventory::defaultFolder().
  static bool isSupported();
  static std::vector<TranscriptionLocale> supportedLocales();
  static std::vector<TranscribedWord> transcribe(
      const std::string& path, const std::string& localeIdentifier,
      const std::optional<native_bridge::JSCallback<TranscribedWord>>& onWord,
      const std::optional<native_bridge::JSCallback<double>>& onModelDownloadProgress,
      const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::transcription
