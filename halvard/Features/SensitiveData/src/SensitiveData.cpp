/*
 * Exposes the scan and the recognizer warm-up to JavaScript as the group "sensitiveData". A call's
 * arguments are decoded in the descriptor's prepare step, then scan or prewarm runs as blocking
 * work. scan takes the process-wide lock, installs the progress callback, fills the Options, runs
 * runSensitiveDataScan and converts its JSON records into typed ones. prewarm does not take that
 * lock.
 */
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/SensitiveData.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>

#include <native_bridge/BlockingWork.h>
#include <native_bridge/JSRepresentable.h>
#include <platform/json/Writer.h>
#include <platform/text/Text.h>

#include <mutex>

namespace halvard::sensitive_data {

namespace {

using native_bridge::JSType;

// Guards state that belongs to the process and not to one call: decodeSensitiveDataScan overwrites
// options(), customPhraseRules() and faceCascade(), and scan replaces reportProgress(). Two scans
// side by side would read each other's settings.
std::mutex& scanLock() {
  static std::mutex lock;
  return lock;
}

// The run's record, through its JSON text, as the typed record (every key required).
template <class T>
T typedRecord(const platform::json::Value& record) {
  return platform::json::fromJSON<T>(platform::json::write(record));
}

// The adjacent pieces of this and the next two texts join into one string. Line breaks come only
// from \n, so a piece that ends inside a line needs its own trailing space.
constexpr const char* kGroupDocumentation =
    "Finds sensitive data (emails, phone numbers, card numbers, API keys, custom phrases, "
    "faces)\nacross a whole screen recording and reports where and when each piece is "
    "visible.\n\nFrames are decoded in parallel, one reader per time chunk - all but those no "
    "other frame depends\non (about half of a 60 fps screen recording's) - but OCR only reads "
    "the parts of the screen that\nchanged since they were last read. Each 32 px tile keeps a "
    "signature of 4x4 block means with the\ntile mean removed, so brightness shifts and codec "
    "noise are not change. A changed tile is read\nonce it settles, or after `maxDirtyMs` when "
    "it never does (scrolling). A detection lives until\nthe pixels under it change and a new "
    "read no longer finds it. Faces are followed frame by frame\nby their own pixels from each "
    "sighting (`FaceFollower`), not by the scroll.\n\nEach scan runs in a process of its own: it "
    "keeps every decoder and OCR worker busy, peaks at\nhundreds of MB, and its state is global "
    "to the process.";

constexpr const char* kScanDocumentation =
    "Every sensitive item visible at some point in the video (a movie or an HLS "
    "playlist).\n`customPhrases`: more text to hide wherever it shows (a name, a client): whole "
    "words, case and\naccents ignored. `faceCascadePath`: also find human faces, proposed by "
    "this pico cascade\n(`facefinder.cascade`). `isTextRedacted`: the detections' text comes "
    "back starred (benches of\nreal recordings).";

constexpr const char* kPrewarmDocumentation =
    "Loads the text recognizer's models once. The system compiles them for this binary on "
    "first\nuse (~37 s, before any progress can be reported) and keeps one compiled copy per "
    "executable\nname: a new build of the halvard compiles again. Called by main at launch, so a "
    "scan\ndoes not wait for it; ~0.1 s once compiled.";

}  // namespace

// Trims whitespace at both ends and drops phrases with nothing left, so a blank entry never
// becomes a search rule. Inner spacing, order and duplicates stay: " blue  kite " becomes "blue
// kite", and "   " disappears.
std::vector<std::string> cleanedPhrases(const std::vector<std::string>& phrases) {
  std::vector<std::string> cleaned;
  for (const std::string& phrase : phrases) {
    const platform::text::Text text(phrase);
    size_t first = 0;
    // Positions count characters, not bytes, so trimming cannot cut a multi-byte character in
    // half.
    size_t end = text.characterCount();
    while (first < end && text.isWhitespace(first)) ++first;
    while (end > first && text.isWhitespace(end - 1)) --end;
    if (first == end) continue;
    std::string trimmed;
    for (size_t i = first; i < end; ++i) trimmed += text.character(i);
    cleaned.push_back(std::move(trimmed));
  }
  return cleaned;
}

// Blocks until the scan ends. The abort signal parameter is unnamed because cancellation arrives
// through the probe.
SensitiveDataScan SensitiveData::scan(
    const std::string& videoPath, const std::vector<std::string>& customPhrases,
    const std::optional<std::string>& faceCascadePath, bool isTextRedacted,
    const std::optional<native_bridge::JSCallback<double>>& onProgress,
    const std::optional<native_bridge::AbortSignal>&) {
  // The signal cancels the call's task, which turns the probe true: the scan stops between its
  // frames and reads and answers "AbortError".
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    probe.check();
    // A second call fails at once instead of queueing behind a scan that may take long. The lock
    // is held until this lambda returns or throws, so it also covers the conversion of the
    // results.
    std::unique_lock<std::mutex> running(scanLock(), std::try_to_lock);
    if (!running.owns_lock()) {
      throw SensitiveDataScanError("A scan is already running in this process");
    }
    {
      // This inner block releases outputLock before the scan starts; only the swap of the callback
      // needs it.
      std::lock_guard<std::mutex> hold(outputLock());
      if (onProgress && onProgress->valid()) {
        // The lambda keeps its own copy of the callback, since it is stored in state that outlives
        // this statement.
        reportProgress() = [callback = *onProgress](double value) { callback(value); };
      } else {
        // Without a callback, an empty function replaces the one left by an earlier scan, which
        // would otherwise receive this scan's progress.
        reportProgress() = [](double) {};
      }
    }
    // The thread counts, timings and threshold are fixed here. Callers control only the video, the
    // phrases, the face cascade and the redaction.
    Options options;
    options.videoPath = videoPath;
    options.decodeThreads = 8;
    options.ocrWorkers = 6;
    options.sampleMs = 50;
    options.settleMs = 120;
    options.maxDirtyMs = 300;
    options.minRereadMs = 400;
    options.changeThreshold = 20;
    options.isTextRedacted = isTextRedacted;
    options.customPhrases = cleanedPhrases(customPhrases);
    options.faceCascadePath = faceCascadePath;
    // The cancellation function refers to probe, so it must not be called once this lambda has
    // returned.
    const ScanOutput output =
        runSensitiveDataScan(options, [&probe] { return probe.isCancelled(); });
    SensitiveDataScan record;
    // Each detection goes through typedRecord, which requires every key. The keys written by the
    // scan and the fields of the typed records therefore have to change together.
    for (const platform::json::Value& detection : output.detections) {
      record.detections.push_back(typedRecord<SensitiveDataDetection>(detection));
    }
    record.stats = typedRecord<SensitiveDataScanStats>(platform::json::Value(output.stats));
    return record;
  });
}

// Only SensitiveDataScanError is swallowed, the type into which warmUpTextRecognition turns a
// recognizer failure. Any other exception still reaches the caller.
void SensitiveData::prewarm() {
  native_bridge::runBlockingWork([](const native_bridge::CancellationProbe&) {
    try {
      warmUpTextRecognition();
    } catch (const SensitiveDataScanError&) {
      // A recognizer that cannot start fails the scan that needs it, with its reason.
    }
  });
}

const native_bridge::GroupDescriptor& SensitiveData::exposedGroup() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The flag after each parameter's type is false only for videoPath, the one argument
  // prepare has no fallback for.
  static const native_bridge::GroupDescriptor group{
      "sensitiveData",
      kGroupDocumentation,
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
           .name = "scan",
           .kind = native_bridge::MethodKind::kMethod,
           .documentation = kScanDocumentation,
           .parameters = {{"videoPath", JSType::string(), false},
                          {"customPhrases", JSType::array(JSType::string()), true},
                          {"faceCascadePath", JSType::optional(JSType::string()), true},
                          {"isTextRedacted", JSType::boolean(), true},
                          {"onProgress",
                           JSType::optional(
                               native_bridge::jsTypeOf<native_bridge::JSCallback<double>>()),
                           true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = SensitiveDataScan::jsType(),
           .isThrowing = true,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 // Arguments are taken one after the other, so these reads must keep the order of
                 // the parameters list above. Swapping two of them would hand a value to the wrong
                 // variable.
                 auto videoPath = args.next<std::string>();
                 // An omitted list becomes an empty one and an omitted isTextRedacted becomes
                 // false, so scan needs no optional for either.
                 auto customPhrases =
                     args.next<std::vector<std::string>>([] { return std::vector<std::string>{}; });
                 auto faceCascadePath = args.nextIfPresent<std::string>();
                 const bool isTextRedacted = args.next<bool>([] { return false; });
                 auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
                 // Decoding the signal attaches it to the call: its abort cancels the task.
                 auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                 // Blocking work from start to end: it waits for a place of the process's
                 // blocking work, as frames do (one scan runs at a time, by scanLock).
                 return native_bridge::PreparedCall::blockingMethod(
                     [videoPath = std::move(videoPath), customPhrases = std::move(customPhrases),
                      faceCascadePath = std::move(faceCascadePath), isTextRedacted,
                      onProgress = std::move(onProgress),
                      signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                       // The closure owns all decoded arguments, because prepare and its locals
                       // are gone when the work runs. That includes the signal, which scan itself
                       // does not read but which stays held as long as the closure.
                       return out.encode(scan(videoPath, customPhrases, faceCascadePath,
                                              isTextRedacted, onProgress, signal));
                     });
               }},
       native_bridge::MethodDescriptor{.name = "prewarm",
                                       .kind = native_bridge::MethodKind::kMethod,
                                       .documentation = kPrewarmDocumentation,
                                       .parameters = {},
                                       .result = JSType::voidType(),
                                       .isThrowing = true,
                                       .prepare = [](native_bridge::ArgumentsContainer&) {
                                         return native_bridge::PreparedCall::blockingMethod(
                                             [](const native_bridge::ResultEncoder& out) {
                                               prewarm();
                                               return out.encodeVoid();
                                             });
                                       }}}};
  return group;
}

}  // namespace halvard::sensitive_data
