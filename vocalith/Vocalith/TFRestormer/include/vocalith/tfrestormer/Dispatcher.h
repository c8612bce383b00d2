#pragma once
// Dispatcher: hands the finished steps of one forward pass over and waits for each one step
// later, reporting held array failures at every hand-over.

#include <cstdint>
#include <optional>

#include <platform/arrays/Array.h>

namespace vocalith::tfrestormer {

class Dispatcher {
 public:
  // Hands x over and answers it; throws SpeechModelError::mlx for a held failure, leaving the
  // pending array as it was.
  platform::arrays::Array sync(const platform::arrays::Array& x);

  // The array handed to the last successful sync.
  const std::optional<platform::arrays::Array>& pending() const { return pending_; }
  // Waits for the pending array, reports held failures and empties the dispatcher.
  void drain();
  // How many syncs succeeded.
  int64_t syncs() const { return syncs_; }

 private:
  std::optional<platform::arrays::Array> pending_;
  int64_t syncs_ = 0;
};

}  // namespace vocalith::tfrestormer
