// runBlockingWork: runs blocking work in a bounded number of places, with a cancellation probe.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CancellationHandler.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/concurrency/detail/Stored.h>
#include <platform/concurrency/detail/TaskCore.h>

namespace platform::concurrency {

// Tells blocking work whether the task that started it was cancelled.
class CancellationProbe {
 public:
  bool isCancelled() const noexcept { return flag_->load(std::memory_order_acquire); }
  // Throws CancellationError once cancelled.
  void check() const {
    if (isCancelled()) throw CancellationError();
  }

 private:
  template <class F>
  friend auto runBlockingWork(F&& work) -> std::invoke_result_t<F&, const CancellationProbe&>;
  explicit CancellationProbe(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs `work(probe)` in a place of the process's blocking work (BlockingWorkPlaces::shared())
// and returns what it returns, or rethrows what it throws, unchanged. The work waits in line for
// a place and then runs on a new thread ("blocking-work"); on a thread that occupies a place
// already (a call the bridge started in one, or blocking work calling this again) it runs at
// once on the calling thread. Either way it runs outside any task: no TaskLocal values, no
// cancellation of its own. The probe turns true when the calling task is cancelled (true from
// the start if it already was). A task cancelled while it waits in line ends with
// CancellationError and the work never runs; once it runs, cancellation only sets the probe:
// the caller always waits until `work` has ended, so `work` may safely use the caller's locals
// by reference.
//
//   auto frames = runBlockingWork([&](const CancellationProbe& probe) {
//     std::vector<Frame> out;
//     while (auto f = reader.readFrame()) {
//       probe.check();  // ends with CancellationError after an abort
//       out.push_back(*f);
//     }
//     return out;
//   });
template <class F>
auto runBlockingWork(F&& work) -> std::invoke_result_t<F&, const CancellationProbe&> {
  using R = std::invoke_result_t<F&, const CancellationProbe&>;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CancellationHandler handler([flag] { flag->store(true, std::memory_order_release); });
  CancellationProbe probe(flag);
  if (detail::occupiedPlace() != nullptr) {
    detail::OutsideTaskScope outside;
    return work(probe);
  }
  BlockingWorkPlaces::Place place = BlockingWorkPlaces::shared().acquire();
  std::optional<detail::Stored<R>> result;
  std::exception_ptr error;
  std::thread thread([&] {
    setCurrentThreadName("blocking-work");
    place.occupy([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          work(probe);
          result.emplace();
        } else {
          result.emplace(work(probe));
        }
      } catch (...) {
        error = std::current_exception();
      }
    });
  });
  thread.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace platform::concurrency
