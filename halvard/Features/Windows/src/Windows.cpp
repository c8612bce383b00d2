/*
 * Offers the window operations as plain functions and describes them to JavaScript as the group
 * "windows". Each descriptor's prepare step reads the arguments first and returns a call that runs
 * the matching function later. Listings are bound to the lister's own queue, a watch becomes an
 * effect whose cleanup stops it, and raising and resizing run as blocking calls. After those two
 * act on a window they ask the watchers to check again, so a change can be reported before the
 * next timer check.
 */
#include "halvard/windows/Windows.h"

#include <exception>
#include <string>
#include <utility>

#include <halvard/windows/WindowsError.h>
#include <native_bridge/JSCallback.h>

namespace halvard::windows {

namespace {

using native_bridge::ArgumentsContainer;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;

// Used when script code leaves out intervalMs: five checks a second.
constexpr double kDefaultIntervalMs = 200;

// The reference stays good for the whole process, because shared() never destroys its lister.
CapturableWindowLister& lister() { return *CapturableWindowLister::shared(); }

}  // namespace

// Waits for the lister's queue when called from elsewhere, and lists directly when already on it,
// as the exposed method is.
std::vector<CapturableWindow> Windows::listCapturableWindows() { return lister().list(); }

// Makes a full listing and picks from it, so the same filters apply and the corner radius is
// filled in. An on-screen window that the filters drop gives nullopt. Moving out of the element is
// fine because the list is a temporary owned by this loop.
std::optional<CapturableWindow> Windows::getCapturableWindow(std::int64_t windowId) {
  for (auto& window : lister().list()) {
    if (window.id == windowId) return std::move(window);
  }
  return std::nullopt;
}

std::function<void()> Windows::watchCapturableWindows(double intervalMs,
                                                      CapturableWindowLister::OnChange onChange,
                                                      CapturableWindowLister::OnFailure onFailure) {
  return lister().watch(intervalMs, std::move(onChange), std::move(onFailure));
}

// Throws notFound or noAccessibility from the lookup, before anything is raised. A normal return
// means only that the request was made.
void Windows::bringWindowToFront(std::int64_t windowId) {
  auto [entry, window] = lister().accessibilityWindow(windowId);
  // Activating the application and raising its window are one request to the window manager
  // here (_NET_ACTIVE_WINDOW); its outcome is not told.
  window.raise();
  // Only queues the checks and returns. A check that runs before the window manager has acted sees
  // the old order, and the watch's timer picks up the change later.
  lister().refreshWatchers();
}

// Fails in three ways: the window is not on screen, it has no accessibility window, or it refuses
// the size. In each case the exception leaves before the refresh, so watchers are not made to
// check for nothing.
void Windows::resizeWindow(std::int64_t windowId, double width, double height) {
  auto [entry, window] = lister().accessibilityWindow(windowId);
  if (!window.resize({width, height})) throw WindowsError::refused(windowId);
  lister().refreshWatchers();
}

// Built once, on the first call, and kept. In each entry the args.next calls must follow the order
// of .parameters, since arguments are taken by position.
const native_bridge::GroupDescriptor& Windows::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "windows",
      "Other apps' windows: the ones the app can record, and moving them about.",
      native_bridge::GroupIsolation::kShared,
      {
          MethodDescriptor{.name = "listCapturableWindows",
                           .kind = MethodKind::kMethod,
                           .documentation = "The windows that can be recorded, frontmost first.",
                           .parameters = {},
                           .result = JSType::array(CapturableWindow::jsType()),
                           .isThrowing = false,
                           .prepare =
                               [](ArgumentsContainer&) {
                                 // The queue is fetched while the call is being prepared, so the
                                 // first such call also creates the shared lister. Running on that
                                 // queue lets list() work in place instead of blocking a second
                                 // thread.
                                 return PreparedCall::serialMethod(
                                     [](const native_bridge::ResultEncoder& out) {
                                       return out.encode(listCapturableWindows());
                                     },
                                     lister().queue());
                               }},
          MethodDescriptor{.name = "getCapturableWindow",
                           .kind = MethodKind::kMethod,
                           .documentation =
                               "The capturable window with this id, read now; nil when it "
                               "closed or cannot be recorded.",
                           .parameters = {{"windowId", JSType::number(), false}},
                           .result = JSType::optional(CapturableWindow::jsType()),
                           .isThrowing = false,
                           .prepare =
                               [](ArgumentsContainer& args) {
                                 // Read here and captured by value, because the arguments
                                 // container belongs to the prepare step and the body runs later.
                                 auto windowId = args.next<std::int64_t>();
                                 return PreparedCall::serialMethod(
                                     [windowId](const native_bridge::ResultEncoder& out) {
                                       return out.encode(getCapturableWindow(windowId));
                                     },
                                     lister().queue());
                               }},
          MethodDescriptor{
              .name = "watchCapturableWindows",
              .kind = MethodKind::kEffect,
              .documentation =
                  "Calls `onChange` with the capturable windows now, and again whenever they "
                  "change (checked\nevery `intervalMs`, and at once after `bringWindowToFront` "
                  "or `resizeWindow`).",
              .parameters = {{"intervalMs", JSType::number(), true},
                             {"onChange",
                              native_bridge::JSCallback<std::vector<CapturableWindow>>::jsType(),
                              false}},
              .result = JSType::voidType(),
              .isThrowing = false,
              .prepare =
                  [](ArgumentsContainer& args) {
                    // The fallback is needed because intervalMs is marked optional in the
                    // parameters above. The value goes on unchecked, as watchIntervalMs() applies
                    // the limits: a script's 1 becomes 16.
                    double intervalMs = args.next<double>([] { return kDefaultIntervalMs; });
                    auto onChange =
                        args.next<native_bridge::JSCallback<std::vector<CapturableWindow>>>();
                    return PreparedCall::effect(
                        native_bridge::EffectBody::setUp([intervalMs, onChange] {
                          // Each effect starts a watch of its own with its own last list, so two
                          // effects with different intervals do not disturb each other.
                          auto stop = watchCapturableWindows(
                              intervalMs,
                              [onChange](const std::vector<CapturableWindow>& windows) {
                                onChange(windows);
                              },
                              [onChange](const std::exception& failure) {
                                // Told on the effect's channel: its list stays the last one
                                // reported.
                                onChange.reference().connection().sendLog(
                                    "error", std::string("The capturable windows could not be "
                                                         "listed: ") +
                                                 failure.what());
                              });
                          // Hands the stop function over as the cleanup, which ties the watch's
                          // life to the effect. Without it the timer would go on calling a
                          // callback whose effect has ended.
                          return native_bridge::EffectBody::Cleanup(std::move(stop));
                        }));
                  }},
          MethodDescriptor{.name = "bringWindowToFront",
                           .kind = MethodKind::kMethod,
                           .documentation = "Brings the window to the front and activates its app.",
                           .parameters = {{"windowId", JSType::number(), false}},
                           .result = JSType::voidType(),
                           .isThrowing = true,
                           .prepare =
                               [](ArgumentsContainer& args) {
                                 auto windowId = args.next<std::int64_t>();
                                 // Not bound to the lister's queue, unlike the listings: waiting
                                 // for the window manager there would hold up every listing and
                                 // every watch's check.
                                 return PreparedCall::blockingMethod(
                                     [windowId](const native_bridge::ResultEncoder& out) {
                                       bringWindowToFront(windowId);
                                       return out.encodeVoid();
                                     });
                               }},
          MethodDescriptor{
              .name = "resizeWindow",
              .kind = MethodKind::kMethod,
              .documentation = "Resizes the window, in points, keeping its top-left corner.",
              .parameters = {{"windowId", JSType::number(), false},
                             {"width", JSType::number(), false},
                             {"height", JSType::number(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](ArgumentsContainer& args) {
                    // Three separate reads keep the order fixed: windowId, width, height. As
                    // arguments of a single function call, their order of evaluation would be
                    // unspecified in C++.
                    auto windowId = args.next<std::int64_t>();
                    auto width = args.next<double>();
                    auto height = args.next<double>();
                    return PreparedCall::blockingMethod(
                        [=](const native_bridge::ResultEncoder& out) {
                          // A refusal leaves as WindowsError before encodeVoid(), so a result is
                          // encoded only for a resize that was accepted.
                          resizeWindow(windowId, width, height);
                          return out.encodeVoid();
                        });
                  }},
      }};
  return group;
}

}  // namespace halvard::windows
