// ObservedStream<T>: an AsyncStream fed by registrations that end when the stream is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <platform/concurrency/AsyncStream.h>
#include <platform/concurrency/Observation.h>

namespace platform::concurrency {

// The consumer's end of a change stream: next() as AsyncStream's; dropping the last copy (or
// cancel()) ends the registrations that feed it, so platform callbacks stop with the consumer.
//
//   ObservedStream<int> stream;
//   stream.keep(changes.subscribe([sink = stream.sink()](const int& n) { sink.send(n); }));
//   while (auto n = stream.next()) use(*n);
template <class T>
class ObservedStream {
 public:
  ObservedStream() : state_(std::make_shared<State>()) {}

  // The producers' end; holding it does not keep the registrations alive.
  AsyncStream<T> sink() const { return state_->stream; }
  void keep(Observation observation) const {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;  // the observation ends here
    state_->observations.push_back(std::move(observation));
  }

  std::optional<T> next() const { return state_->stream.next(); }
  // Ends the registrations (later keep() calls end theirs at once) and finishes the stream.
  void cancel() const {
    std::vector<Observation> ending;
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
      ending.swap(state_->observations);
    }
    ending.clear();
    state_->stream.finish();
  }

 private:
  struct State {
    AsyncStream<T> stream;
    std::mutex mutex;
    bool cancelled = false;                 // guarded by mutex
    std::vector<Observation> observations;  // guarded by mutex
    ~State() { stream.finish(); }
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
