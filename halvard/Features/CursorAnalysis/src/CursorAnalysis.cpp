/*
 * Exposes hover analysis to JavaScript as the "cursorAnalysis" group and gives its result type a
 * JSON form and a JS type. A call goes through the group's prepare step, which decodes the
 * arguments, and then to detectHoverChanges, which loads the recording and runs HoverAnalysis over
 * its sessions in order. Each session's changes are reduced to their times and stored with that
 * session's own index. Progress from the individual sessions is folded into one fraction for the
 * whole call.
 */
#include "halvard/cursor_analysis/CursorAnalysis.h"

#include <utility>

#include <halvard/recordings/Recording.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/ProgressReporter.h>

#include "halvard/cursor_analysis/HoverAnalysis.h"

namespace halvard::cursor_analysis {

namespace {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

constexpr double kProgressStep = 0.01;

}  // namespace

// The field names given here must match the keys in encode and decode below, since JS callers see
// this description while the data travels under those keys.
JSType SessionHoverChanges::jsType() {
  return JSType::named("SessionHoverChanges", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SessionHoverChanges",
        std::nullopt,
        {
            FieldDescriptor{"sessionIndex", JSType::number(),
                            "The session's index in the recording (`recording/metadata.json`)."},
            FieldDescriptor{"changeTimesMs", JSType::array(JSType::number()),
                            "When each hover change showed, in session time (ms since the "
                            "session started), ascending."},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const SessionHoverChanges& changes) {
  auto c = encoder.container();
  c.encode("sessionIndex", changes.sessionIndex);
  c.encode("changeTimesMs", changes.changeTimesMs);
}

// Reads the same two keys that encode writes, so a value survives a round trip unchanged; a new
// field has to be added to both functions and to jsType.
void decode(const platform::json::Decoder& decoder, SessionHoverChanges& changes) {
  auto c = decoder.container();
  changes.sessionIndex = c.decode<std::int64_t>("sessionIndex");
  changes.changeTimesMs = c.decode<std::vector<double>>("changeTimesMs");
}

std::vector<SessionHoverChanges> CursorAnalysis::detectHoverChanges(
    const std::string& projectPath,
    const std::optional<native_bridge::JSCallback<double>>& onProgress) {
  // Loaded before the blocking work starts, so a project that cannot be read fails here, with no
  // analysis begun. The work below only borrows it by reference, and it outlives that work because
  // the call returns the work's result.
  const auto recording = recordings::Recording::fromProjectPath(projectPath);
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const HoverAnalysis analysis;
    native_bridge::ProgressReporter progress(onProgress, kProgressStep);
    const auto& sessions = recording.sessions();
    // A recording without sessions never reaches the division by n, because the loop does not run
    // and the result is empty.
    const double n = static_cast<double>(sessions.size());
    std::vector<SessionHoverChanges> entries;
    for (std::size_t k = 0; k < sessions.size(); ++k) {
      // Each session takes an equal share of the progress, whatever its length: half way through
      // the second of four sessions gives (0.5 + 1) / 4 = 0.375. A cancellation error thrown by
      // analyze leaves this loop, so no partial list is returned.
      const auto changes = analysis.analyze(
          sessions[k], [&](double f) { progress.report((f + static_cast<double>(k)) / n); },
          [&] { return probe.isCancelled(); });
      // An entry is added even when nothing changed or the session has no screen video, so the
      // result has one entry per session. The index comes from the session and not from the loop
      // counter k.
      SessionHoverChanges entry{static_cast<std::int64_t>(sessions[k].index()), {}};
      for (const auto& change : changes) entry.changeTimesMs.push_back(change.timeMs);
      entries.push_back(std::move(entry));
    }
    return entries;
  });
}

const native_bridge::GroupDescriptor& CursorAnalysis::exposedGroup() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const native_bridge::GroupDescriptor group{
      "cursorAnalysis",
      "What the recorded cursor did, read from the recording itself.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "detectHoverChanges",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "When moving the mouse made something under it change, as hovering does: a menu "
              "item or\nbutton taking a highlight. These are moments the drawn cursor must be "
              "where the recorded\none was, or the highlight shows before the cursor gets there; "
              "the editor plans the cursor's\npath around them.\n\nReads the project's recording "
              "only: it decodes the screen video where the mouse moved.",
          .parameters = {{"projectPath", JSType::string(), false},
                         {"onProgress",
                          JSType::optional(
                              native_bridge::jsTypeOf<native_bridge::JSCallback<double>>()),
                          true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = JSType::array(SessionHoverChanges::jsType()),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Each call takes the next argument, so these three statements must keep the order of
            // the parameters list above.
            auto projectPath = args.next<std::string>();
            auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
            // Decoding the signal registers it with the call; an abort cancels the task.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // The closure owns the decoded arguments, because it runs after prepare has returned.
            // The signal is not read in the body; holding it keeps it alive as long as the
            // closure.
            return native_bridge::PreparedCall::blockingMethod(
                [projectPath = std::move(projectPath), onProgress = std::move(onProgress),
                 signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  return out.encode(detectHoverChanges(projectPath, onProgress));
                });
          }}}};
  return group;
}

}  // namespace halvard::cursor_analysis
