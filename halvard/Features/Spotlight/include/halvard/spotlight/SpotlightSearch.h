// SpotlightSearch: one file-name search, driven on the main run loop: matches gathered by a walk
// of the home folder arrive as notifications, each path goes to the application, and the search
// resolves at the limit, when the walk has gathered everything, or when it is cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvard/spotlight/SpotlightSearchResult.h>

namespace halvard::spotlight {

// Everything but run() and the walk happens on the main run loop's thread, so the fields need
// no lock. run() waits on the calling thread; finish() may be posted any number of times and acts
// once.
class SpotlightSearch : public std::enable_shared_from_this<SpotlightSearch> {
 public:
  using OnPath = std::function<void(const std::string& path)>;

  static std::shared_ptr<SpotlightSearch> make(std::string namePattern, std::int64_t limit,
                                               OnPath onPath, std::string root);

  // Starts the walk on a thread of its own and waits for the result. A cancellation of the
  // calling task resolves it with what was examined so far. Throws SpotlightError couldNotStart
  // when the root cannot be walked.
  SpotlightSearchResult run();

  // On the main loop: the walk's matches of one folder (`isFinished`: the walk has ended).
  void gathered(std::vector<std::string> paths, bool isFinished);
  // On the main loop: resolves the waiting call, stops the walk.
  void finish();

 private:
  SpotlightSearch(std::string namePattern, std::int64_t limit, OnPath onPath, std::string root);
  void start();

  const std::string namePattern_;
  const std::int64_t limit_;
  const OnPath onPath_;
  const std::string root_;
  // Main loop only.
  std::vector<std::string> results_;
  std::int64_t reportedCount_ = 0;
  std::optional<std::promise<SpotlightSearchResult>> continuation_;
  // Set by finish(); the walk looks at it before each entry.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::future<SpotlightSearchResult> result_;
};

}  // namespace halvard::spotlight
