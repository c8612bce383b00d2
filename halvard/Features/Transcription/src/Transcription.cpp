/*
 * Exposes speech transcription to JavaScript. Each public method first asks the version gate, and
 * the work itself is left to SystemTranscription. The descriptor at the end lists the methods for
 * the bridge: a prepare function decodes the arguments and returns a PreparedCall, whose inner
 * function later runs the method and encodes its result. The transcribe method alone is prepared
 * as blocking work, which takes one of a limited number of places.
 */
#include "halvard/transcription/Transcription.h"

#include <native_bridge/AbortSignal.h>
#include <platform/concurrency/BlockingWorkPlaces.h>

#include "halvard/transcription/SystemTranscription.h"
#include "halvard/transcription/SystemVersion.h"
#include "halvard/transcription/TranscriptionError.h"

namespace halvard::transcription {

using native_bridge::JSCallback;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;
using native_bridge::ResultEncoder;

namespace {

// Each recognizer holds its own acoustic and language models, about 110 MB: four at once stay
// under half a gigabyte, and each keeps a core busy. The rest wait in line without a thread.
platform::concurrency::BlockingWorkPlaces& recognizerPlaces() {
  // Never destroyed: places may be given back by threads that outlive main.
  static auto* places = new platform::concurrency::BlockingWorkPlaces(4);
  // The static pointer is initialised once, even when several threads get here together, so
  // callers in one process share the same four places.
  return *places;
}

// The one gate behind the three public methods. The major number decides first: 25.9 is refused,
// 26.0 passes.
bool recognizerPresent() {
  return SystemVersion::current().isAtLeast(SystemVersion::recognizerMinimum());
}

// Turns an optional callback into a function that can always be called: with no callback it does
// nothing, so SystemTranscription needs no checks of its own. The optional is captured by value,
// which keeps the returned function independent of the caller's variable.
template <class T>
std::function<void(const T&)> sendingTo(const std::optional<JSCallback<T>>& callback) {
  return [callback](const T& value) {
    if (callback) (*callback)(value);
  };
}

}  // namespace

bool Transcription::isSupported() { return recognizerPresent(); }

std::vector<TranscriptionLocale> Transcription::supportedLocales() {
  // An old system gets an empty list, not an error, in keeping with the descriptor, where this
  // method is declared as not throwing.
  if (!recognizerPresent()) return {};
  return SystemTranscription::supportedLocales();
}

std::vector<TranscribedWord> Transcription::transcribe(
    const std::string& path, const std::string& localeIdentifier,
    const std::optional<JSCallback<TranscribedWord>>& onWord,
    const std::optional<JSCallback<double>>& onModelDownloadProgress,
    const std::optional<JSCallback<double>>& onProgress) {
  // Comes before the locale lookup, so an old system reports unsupported even when the locale or
  // path is wrong too.
  if (!recognizerPresent()) throw TranscriptionError::unsupported();
  // Passed on by reference and used inside the blocking work; as a local it lives long enough
  // because the call below returns only with the finished words.
  const platform::speech::SimulatedModelInventory inventory(
      platform::speech::SimulatedModelInventory::defaultFolder());
  return SystemTranscription::transcribe(path, localeIdentifier, sendingTo(onWord),
                                         sendingTo(onModelDownloadProgress), sendingTo(onProgress),
                                         inventory);
}

const native_bridge::GroupDescriptor& Transcription::exposedGroup() {
  // Built on the first call and kept from then on, so the returned reference stays valid.
  static const native_bridge::GroupDescriptor group{
      "transcription",
      "Words in a recording, by macOS's own speech recognition (macOS 26). Each call in a "
      "process of\nits own: the recognizer's model and memory are released with it.",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {MethodDescriptor{
           .name = "isSupported",
           .kind = MethodKind::kMethod,
           .documentation = "Whether this Mac has the speech recognizer (macOS 26 or later).",
           .parameters = {},
           .result = JSType::boolean(),
           .isThrowing = false,
           .prepare =
               [](native_bridge::ArgumentsContainer&) {
                 return PreparedCall::method(
                     [](const ResultEncoder& out) { return out.encode(isSupported()); });
               }},
       MethodDescriptor{
           .name = "supportedLocales",
           .kind = MethodKind::kMethod,
           .documentation = "The locales the recognizer transcribes; empty before macOS 26.",
           .parameters = {},
           .result = JSType::array(TranscriptionLocale::jsType()),
           .isThrowing = false,
           .prepare =
               [](native_bridge::ArgumentsContainer&) {
                 return PreparedCall::method(
                     [](const ResultEncoder& out) { return out.encode(supportedLocales()); });
               }},
       MethodDescriptor{
           .name = "transcribe",
           .kind = MethodKind::kMethod,
           .documentation =
               "Every word of the file's speech with when it was said, in the file's time. Each "
               "word goes to\n`onWord` as soon as it is recognized. A locale's model downloads "
               "first when missing\n(`onModelDownloadProgress`).",
           .parameters = {{"path", JSType::string(), false},
                          {"localeIdentifier", JSType::string(), true},
                          {"onWord",
                           JSType::optional(native_bridge::jsTypeOf<JSCallback<TranscribedWord>>()),
                           true},
                          {"onModelDownloadProgress",
                           JSType::optional(native_bridge::jsTypeOf<JSCallback<double>>()), true},
                          {"onProgress",
                           JSType::optional(native_bridge::jsTypeOf<JSCallback<double>>()), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::array(TranscribedWord::jsType()),
           .isThrowing = true,
           .prepare = [](native_bridge::ArgumentsContainer& args) {
             // Arguments are taken one after another, so these reads have to keep the order of the
             // parameters list above; swapping two of the number callbacks would still compile.
             auto path = args.next<std::string>();
             // A call that leaves the locale out transcribes as en_US.
             auto locale = args.next<std::string>([] { return kDefaultLocaleIdentifier; });
             auto onWord = args.nextIfPresent<JSCallback<TranscribedWord>>();
             auto onDownload = args.nextIfPresent<JSCallback<double>>();
             auto onProgress = args.nextIfPresent<JSCallback<double>>();
             // Decoding the signal registers it with the call; an abort cancels the task.
             auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
             // It decodes the whole file and runs a recognizer over it: a blocking method, in
             // one of the recognizers' places.
             return PreparedCall::blockingMethod(
                 [=, signal = std::move(signal)](const ResultEncoder& out) {
                   // Runs after prepare has returned, hence the captured copies of the arguments.
                   // The signal is not read here; capturing it keeps it alive as long as this
                   // function.
                   return out.encode(transcribe(path, locale, onWord, onDownload, onProgress));
                 },
                 recognizerPlaces());
           }}}};
  return group;
}

}  // namespace halvard::transcription
