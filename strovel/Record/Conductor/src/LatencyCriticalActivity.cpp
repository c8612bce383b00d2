/*
 * Holds the system activity that keeps the machine awake: begin() stores its token and take()
 * hands it over to the caller, who ends the activity by destroying it.
 */
#include <strovel/Conductor/LatencyCriticalActivity.h>

#include <utility>

namespace strovel {

namespace {
// How the activity shows in the system's lists of what holds sleep off.
constexpr const char* kProgram = "strovel";
constexpr const char* kReason = "Recording screen";
}  // namespace

void LatencyCriticalActivity::begin(const ConductorLog& log) {
  using Level = platform::log::LogLevel;
  log(Level::debug, "Starting latency critical activity.", {});
  auto token =
      activities_->beginActivity(kProgram, kReason, [log](platform::power::Shortfalls shortfalls) {
        if (shortfalls.empty()) return;
        platform::log::MetadataValue::List reasons(shortfalls.begin(), shortfalls.end());
        log(Level::warning, "Latency critical activity cannot keep the machine fully awake.",
            {{"reasons", reasons}});
      });
  {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  log(Level::notice, "Started latency critical activity.", {});
}

std::unique_ptr<platform::power::ActivityToken> LatencyCriticalActivity::take() {
  std::lock_guard lock(mutex_);
  // Leaves token_ null, so a second call, or one before begin(), returns null; finishStopReport()
  // logs that as a lost reference.
  return std::move(token_);
}

}  // namespace strovel
