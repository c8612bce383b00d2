#include "halvard/spotlight/Spotlight.h"

#include <cstdlib>
#include <optional>

#include <native_bridge/AbortSignal.h>
#include <native_bridge/JSCallback.h>

namespace halvard::spotlight {

using native_bridge::JSType;

namespace {
constexpr std::int64_t kDefaultLimit = 250;
}  // namespace

SpotlightSearchResult Spotlight::searchFileNames(const std::string& namePattern, std::int64_t limit,
                                                 SpotlightSearch::OnPath onPath) {
  // No index here: the search walks the user's home folder.
  const char* home = std::getenv("HOME");
  return SpotlightSearch::make(namePattern, limit, std::move(onPath), home ? home : "")->run();
}

const native_bridge::GroupDescriptor& Spotlight::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "spotlight",
      "Files anywhere on this Mac, through the Spotlight index.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "searchFileNames",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "Every indexed file whose name matches `namePattern` (`*` and `?` wildcards, case- "
              "and\ndiacritic-insensitive), each path sent to `onPath` as Spotlight finds it, up "
              "to `limit`.\nResolves once Spotlight has gathered them all: it does not keep "
              "watching.",
          .parameters = {{"namePattern", JSType::string(), false},
                         {"limit", JSType::number(), true},
                         {"onPath", native_bridge::JSCallback<std::string>::jsType(), false},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = SpotlightSearchResult::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            auto namePattern = args.next<std::string>();
            auto limit = args.next<std::int64_t>([] { return kDefaultLimit; });
            auto onPath = args.next<native_bridge::JSCallback<std::string>>();
            // Decoding the signal registers it with the call; an abort cancels the task, which
            // resolves the search with what it has examined.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // A walk of the home folder: blocking work. Aborted while it waits for its place, it
            // still resolves, with nothing examined.
            return native_bridge::PreparedCall::blockingMethod(
                       [=, signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                         return out.encode(
                             searchFileNames(namePattern, limit,
                                             [onPath](const std::string& path) { onPath(path); }));
                       })
                .runningCancelledOnAbort();
          }}}};
  return group;
}

}  // namespace halvard::spotlight
