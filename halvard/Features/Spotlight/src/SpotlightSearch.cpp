/*
 * Runs a file-name search across three threads: the caller blocks, a detached thread walks the
 * folders, and the main run loop keeps the books. The walker posts its matches to the main loop,
 * where paths are reported and the promise is fulfilled. continuation_ also tells whether the call
 * is still waiting: whoever resolves it resets it, so later posts find it empty and change
 * nothing.
 */
#include "halvard/spotlight/SpotlightSearch.h"

#include <thread>

#include <halvard/spotlight/SpotlightError.h>
#include <platform/concurrency/CancellationHandler.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/files/FileNameWalk.h>
#include <platform/text/NamePattern.h>

namespace halvard::spotlight {

using platform::concurrency::RunLoop;

std::shared_ptr<SpotlightSearch> SpotlightSearch::make(std::string namePattern, std::int64_t limit,
                                                       OnPath onPath, std::string root) {
  // The constructor is private, which rules out std::make_shared. Shared ownership is required
  // because run() calls shared_from_this().
  return std::shared_ptr<SpotlightSearch>(
      new SpotlightSearch(std::move(namePattern), limit, std::move(onPath), std::move(root)));
}

SpotlightSearch::SpotlightSearch(std::string namePattern, std::int64_t limit, OnPath onPath,
                                 std::string root)
    : namePattern_(std::move(namePattern)),
      limit_(limit),
      onPath_(std::move(onPath)),
      root_(std::move(root)) {}

// Call this off the main loop's thread: it blocks on a result that tasks posted to that loop
// supply.
SpotlightSearchResult SpotlightSearch::run() {
  std::promise<SpotlightSearchResult> promise;
  // The future has to be taken before the promise is moved away, and the promise stored before
  // start() is posted, since start() takes an empty continuation_ for a finished search.
  result_ = promise.get_future();
  continuation_.emplace(std::move(promise));
  std::weak_ptr<SpotlightSearch> weak = weak_from_this();
  RunLoop::main().post([self = shared_from_this()] { self->start(); });
  // A cancelled call resolves with what it has examined so far.
  platform::concurrency::CancellationHandler onCancel([weak] {
    RunLoop::main().post([weak] {
      if (auto self = weak.lock()) self->finish();
    });
  });
  return result_.get();
}

void SpotlightSearch::start() {
  if (!continuation_) return;  // finished before it started (a call cancelled at once)
  std::weak_ptr<SpotlightSearch> weak = weak_from_this();
  // A shared reference of its own lets the walk read the flag even after the search is destroyed.
  auto stopped = stopped_;
  auto pattern = std::make_shared<platform::text::NamePattern>(namePattern_);
  // The root is empty when HOME is not set.
  if (root_.empty()) {
    continuation_->set_exception(std::make_exception_ptr(SpotlightError::couldNotStart()));
    continuation_.reset();
    return;
  }
  // The walk holds nothing of the search but a weak reference: a search that has gone lets it
  // stop at its next entry.
  std::thread([weak, stopped, pattern, root = root_] {
    platform::concurrency::setCurrentThreadName("FileNameSearch");
    auto post = [weak](std::vector<std::string> paths, bool isFinished) {
      RunLoop::main().post([weak, paths = std::move(paths), isFinished]() mutable {
        if (auto self = weak.lock()) self->gathered(std::move(paths), isFinished);
      });
    };
    auto isStopped = [&] { return stopped->load() || weak.expired(); };
    const bool walked = platform::files::walkFileNames(
        root, [&](const std::string& name) { return pattern->matches(name); },
        [&](std::vector<std::string> paths) { post(std::move(paths), false); }, isStopped);
    if (!walked) {
      RunLoop::main().post([weak] {
        auto self = weak.lock();
        // The limit or a cancellation may have resolved the call already, and a promise cannot be
        // set twice.
        if (!self || !self->continuation_) return;
        self->continuation_->set_exception(
            std::make_exception_ptr(SpotlightError::couldNotStart()));
        self->continuation_.reset();
        self->stopped_->store(true);
      });
      return;
    }
    post({}, true);
  }).detach();
}

void SpotlightSearch::gathered(std::vector<std::string> paths, bool isFinished) {
  if (continuation_) {
    results_.insert(results_.end(), std::make_move_iterator(paths.begin()),
                    std::make_move_iterator(paths.end()));
    // Continues where the previous batch stopped. With limit 250, 240 paths reported and 20 more
    // arriving, 10 are sent, and finish() then compares 250 with 260 gathered.
    while (reportedCount_ < static_cast<std::int64_t>(results_.size()) && reportedCount_ < limit_) {
      onPath_(results_[static_cast<std::size_t>(reportedCount_++)]);
    }
    if (reportedCount_ >= limit_) finish();
  }
  // If the limit was just reached, this second call finds no continuation and returns.
  if (isFinished) finish();
}

void SpotlightSearch::finish() {
  if (!continuation_) return;
  const auto resultCount = static_cast<std::int64_t>(results_.size());
  stopped_->store(true);
  // The flag is true only if more paths were gathered than the limit allows: 260 at limit 250
  // gives true, exactly 250 gives false.
  continuation_->set_value({reportedCount_, limit_ < resultCount});
  continuation_.reset();
}

}  // namespace halvard::spotlight
