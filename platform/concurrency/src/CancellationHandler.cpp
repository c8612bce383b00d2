/*
 * Registers a cancellation callback on a stop token, by default the calling task's; a token that
 * can never stop gets no registration.
 */
#include <platform/concurrency/CancellationHandler.h>

namespace platform::concurrency {

CancellationHandler::CancellationHandler(std::function<void()> onCancel)
    : CancellationHandler(currentStopToken(), std::move(onCancel)) {}

CancellationHandler::CancellationHandler(std::stop_token token, std::function<void()> onCancel) {
  if (token.stop_possible()) callback_.emplace(std::move(token), std::move(onCancel));
}

}  // namespace platform::concurrency
