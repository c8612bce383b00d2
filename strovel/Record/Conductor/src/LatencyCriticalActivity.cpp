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
  auto begun = activities_->beginActivity(kProgram, kReason);
  if (!begun.shortfalls.empty()) {
    platform::log::MetadataValue::List reasons(begun.shortfalls.begin(), begun.shortfalls.end());
    log(Level::warning, "Latency critical activity cannot keep the machine fully awake.",
        {{"reasons", reasons}});
  }
  {
    std::lock_guard lock(mutex_);
    token_ = std::move(begun.token);
  }
  log(Level::notice, "Started latency critical activity.", {});
}

std::unique_ptr<platform::power::ActivityToken> LatencyCriticalActivity::take() {
  std::lock_guard lock(mutex_);
  return std::move(token_);
}

}  // namespace strovel
