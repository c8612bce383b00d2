// The process's focus tracker on the desktop: AT-SPI2 and EWMH on $DISPLAY, the input tap as
// the nudge.
#include <Tarnwell/FocusTracker.h>

#include <memory>
#include <mutex>

#include <platform/input/EventTap.h>
#include <platform/windows/WindowSystem.h>

namespace tarnwell {
namespace {

using platform::input::EventType;
using platform::input::maskBit;
using platform::windows::WindowSystem;

// The nudge's events: mouse-button presses, key presses and modifier changes.
constexpr platform::input::EventTypeMask kNudgeMask =
    maskBit(EventType::leftMouseDown) | maskBit(EventType::rightMouseDown) |
    maskBit(EventType::otherMouseDown) | maskBit(EventType::keyDown) |
    maskBit(EventType::flagsChanged);

FocusTracker::Environment desktopEnvironment() {
  FocusTracker::Environment environment;
  environment.loop = platform::accessibility::AccessibilityLoop::start("FocusTracker");
  auto logger = environment.logger;
  // One connection for the tracker's own questions, used on the loop only.
  auto windows = std::make_shared<std::unique_ptr<WindowSystem>>();
  auto connected = [windows, logger]() -> WindowSystem* {
    if (!*windows) {
      try {
        *windows = WindowSystem::connect();
      } catch (const std::exception& error) {
        logger.error(std::string("No window system: ") + error.what());
        return nullptr;
      }
    }
    return windows->get();
  };
  environment.makeTree = [logger]() -> std::unique_ptr<platform::accessibility::AccessibilityTree> {
    std::unique_ptr<WindowSystem> own;
    try {
      own = WindowSystem::connect();
    } catch (const std::exception& error) {
      logger.error(std::string("No window system for the accessibility tree: ") + error.what());
      return nullptr;
    }
    return platform::accessibility::AccessibilityTree::connectDesktop(std::move(own));
  };
  environment.frontmostApplication = [connected]() -> std::optional<std::int32_t> {
    auto* system = connected();
    if (!system) return std::nullopt;
    auto active = system->activeWindow();
    return active ? active->pid : std::nullopt;
  };
  environment.bundleIdentifier = [connected](std::int32_t pid) -> std::optional<std::string> {
    auto* system = connected();
    if (!system) return std::nullopt;
    auto active = system->activeWindow();
    if (active && active->pid == pid) return active->bundleIdentifier;
    auto window = system->windowOfProcess(pid);
    return window ? window->bundleIdentifier : std::nullopt;
  };
  environment.watchActivation = [connected,
                                 logger](std::function<void()> onChange) -> FocusTracker::Stop {
    auto* system = connected();
    if (!system) return nullptr;
    try {
      std::shared_ptr<WindowSystem::ActivationWatch> watch =
          system->watchActivation(std::move(onChange));
      return [watch] { watch->stop(); };
    } catch (const std::exception& error) {
      logger.error(std::string("No activation watch: ") + error.what());
      return nullptr;
    }
  };
  environment.watchInput = [logger](std::function<void()> onInput) -> FocusTracker::Stop {
    try {
      std::shared_ptr<platform::input::EventTap> tap = platform::input::EventTap::create(
          kNudgeMask,
          [onInput = std::move(onInput)](const platform::input::DeviceEvent&) { onInput(); });
      return [tap] { tap->stop(); };
    } catch (const std::exception& error) {
      logger.error(std::string("No input nudge: ") + error.what());
      return nullptr;
    }
  };
  return environment;
}

}  // namespace

FocusTracker& FocusTracker::shared() {
  // Never destroyed: its loop and watches live until the process ends.
  static auto* tracker = new std::shared_ptr<FocusTracker>(make(desktopEnvironment()));
  return **tracker;
}

}  // namespace tarnwell
