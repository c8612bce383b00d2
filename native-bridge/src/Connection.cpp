#include <native_bridge/Connection.h>

#include <algorithm>

#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/Continuation.h>
#include <platform/concurrency/Task.h>

#include <native_bridge/AbortSignal.h>
#include <native_bridge/BriefLock.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/JSConvertibleError.h>
#include <native_bridge/NativeBridgeLog.h>
#include <native_bridge/ResultEncoder.h>

#include "CompactWriter.h"
#include "InboundEnvelope.h"
#include "RecyclingAllocator.h"
#include "RunningEffect.h"
#include "TaskPool.h"

namespace native_bridge {

using platform::concurrency::BlockingWorkPlaces;
using platform::concurrency::SerialQueue;

namespace {
// How many nodes of ended calls the table keeps for the next calls.
constexpr std::size_t kSpareCallNodes = 256;
}  // namespace

std::shared_ptr<Connection> Connection::make(std::shared_ptr<const GroupRegistry> registry,
                                             SendLine sendLine) {
  return std::shared_ptr<Connection>(new Connection(std::move(registry), std::move(sendLine)));
}

Connection::Connection(std::shared_ptr<const GroupRegistry> registry, SendLine sendLine)
    : registry_(std::move(registry)),
      sendLine_(std::move(sendLine)),
      encodeOptions_(makeEncodeOptions()),
      readOptions_(makeDecodeOptions(&readContext_)) {}

platform::json::DecodeOptions Connection::makeDecodeOptions(DecodingContext* context) {
  platform::json::DecodeOptions options;
  options.userInfo.set<Connection>(kConnectionKey, this);
  if (context != nullptr) options.userInfo.set<DecodingContext>(kDecodingContextKey, context);
  return options;
}

platform::json::EncodeOptions Connection::makeEncodeOptions() {
  platform::json::EncodeOptions options;
  options.output.escapeSlashes = false;
  options.userInfo.set<Connection>(kConnectionKey, this);
  return options;
}

std::string Connection::writeValue(const platform::json::Value& value,
                                   const platform::json::EncodeOptions& options) {
  std::string out;
  if (writeCompact(out, value)) return out;
  return platform::json::write(value, options.output);  // throws the writer's own error
}

bool Connection::isClosed() const {
  std::lock_guard lock(mutex_);
  return isClosed_;
}

std::size_t Connection::runningEffectCount() const {
  std::lock_guard lock(mutex_);
  return effects_.size();
}

std::size_t Connection::runningCallCount() const {
  std::lock_guard lock(mutex_);
  // Ended calls only wait to leave the table: they are not running.
  const_cast<Connection*>(this)->forgetEndedCallsLocked();
  return runningCalls_.size();
}

std::size_t Connection::pendingInvocationCount() const {
  std::lock_guard lock(mutex_);
  return pendingInvocations_.size();
}

void Connection::send(std::string line) {
  if (closedForSending_.load(std::memory_order_acquire)) return;
  sendLine_(std::move(line));
}

bool Connection::receive(std::string_view data) {
  std::optional<InboundEnvelope> envelope;
  try {
    envelope = InboundEnvelope::read(*this, data);
  } catch (...) {
    NativeBridgeLog::error("A message from TypeScript could not be read: " +
                           describe(std::current_exception()).message);
    return false;
  }
  try {
    dispatch(envelope->message);
  } catch (const std::exception& error) {
    NativeBridgeLog::error(std::string("A message from TypeScript could not be handled: ") +
                           error.what());
  }
  return true;
}

void Connection::dispatch(InboundMessage& message) {
  switch (message.kind) {
    case InboundMessage::Kind::kCall:
      startCall(message.id, std::move(*message.run), std::move(message.abortSignals),
                message.placement);
      break;
    case InboundMessage::Kind::kCallFailed:
      send(errorLine("error", message.id, message.error));
      break;
    case InboundMessage::Kind::kStartEffect:
      startEffect(message.id, std::move(*message.body));
      break;
    case InboundMessage::Kind::kEffectFailed:
      send(errorLine("effectFailed", message.id, message.error));
      break;
    case InboundMessage::Kind::kStopEffect:
      stopEffect(message.id);
      break;
    case InboundMessage::Kind::kCallbackResult:
      message.pending->resolve(std::move(*message.outcome));
      break;
    case InboundMessage::Kind::kAbort:
      abort(message.signalId);
      break;
    case InboundMessage::Kind::kIgnored:
      break;
  }
}

class Connection::CallJob final : public PooledJob, public std::enable_shared_from_this<CallJob> {
 public:
  CallJob(std::shared_ptr<Connection> connection, std::int64_t id, PreparedCall::Run run,
          std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals,
          const PreparedCall::Placement& placement)
      : connection_(std::move(connection)),
        id_(id),
        run_(std::move(run)),
        abortSignals_(std::move(abortSignals)),
        places_(placement.places),
        queue_(placement.queue),
        runsCancelledOnAbort_(placement.runsCancelledOnAbort) {}

  // Queues the job for a worker; a blocking call first waits in line for a place of blocking
  // work, and a serial call goes to its queue instead. A job that cannot be queued is answered
  // with the failure and leaves the table.
  void start() {
    if (queue_ != nullptr) {
      try {
        queue_->async([job = shared_from_this()] { job->runOnQueue(); });
      } catch (...) {
        failToStart(std::current_exception());
      }
      return;
    }
    if (places_ == nullptr) {
      submit();
      return;
    }
    std::shared_ptr<BlockingWorkPlaces::Request> request;
    try {
      request = places_->request([job = shared_from_this()](BlockingWorkPlaces::Place place) {
        job->place_ = std::move(place);
        job->submit();
      });
    } catch (...) {
      failToStart(std::current_exception());
      return;
    }
    std::lock_guard lock(requestMutex_);
    placeRequest_ = std::move(request);
  }

  // Cancels the call (an abort, the close of the connection). A blocking call still waiting for
  // a place leaves the line and never runs: a task of its own answers it with "AbortError" (or
  // runs it cancelled, for a call that answers its own abort). A serial call still waiting in its
  // queue is answered at once, and never runs.
  void cancelCall() {
    if (queue_ != nullptr) {
      // A serial call that has not yet run is answered here, and its turn on the queue finds it
      // taken; one that runs already runs to its end.
      if (serialTaken_.exchange(true, std::memory_order_acq_rel)) return;
      neverRan_ = true;
      answer();
      return;
    }
    std::shared_ptr<BlockingWorkPlaces::Request> request;
    {
      std::lock_guard lock(requestMutex_);
      request = std::move(placeRequest_);
    }
    if (request && places_->withdraw(request)) {
      // It starts cancelled, and without a place: its run answers its cancellation at once.
      if (runsCancelledOnAbort_) cancel();
      neverRan_ = !runsCancelledOnAbort_;
      submit();
      return;
    }
    cancel();
  }

 private:
  void submit() {
    try {
      TaskPool::shared().submit(shared_from_this());
    } catch (...) {
      place_ = BlockingWorkPlaces::Place();
      failToStart(std::current_exception());
    }
  }

  void failToStart(std::exception_ptr error) {
    connection_->removeCall(id_, this);
    connection_->send(errorLine("error", id_, startFailure(std::move(error))));
  }

  void run() override { answer(); }

  // A serial call's turn on its queue: it runs unless it was taken out of the queue first, and
  // starts cancelled when one of its signals was aborted before its turn.
  void runOnQueue() {
    if (serialTaken_.exchange(true, std::memory_order_acq_rel)) return;
    for (const auto& signal : abortSignals_) {
      if (signal->isAborted()) neverRan_ = true;
    }
    answer();
  }

  // Runs the call (unless it never ran) and sends its answer, on the calling thread.
  void answer() {
    // Taken out of the job: its abort handlers hold it, and the signals must not hold it back.
    std::shared_ptr<Connection> connection = std::move(connection_);
    PreparedCall::Run run = std::move(run_);
    auto abortSignals = std::move(abortSignals_);
    // Held until the answer is sent; the next call in line gets it then.
    BlockingWorkPlaces::Place place = std::move(place_);
    NativeBridgeLog::connection().withValue(connection, [&] {
      std::string line;
      try {
        if (neverRan_) throw platform::concurrency::CancellationError();
        auto answer = [&] { return resultLine(id_, run(ResultEncoder(*connection))); };
        line = place ? place.occupy(answer) : answer();
      } catch (...) {
        line = errorLine("error", id_, std::current_exception());
      }
      // Before the answer: an application that reuses the id once it has the answer finds the
      // call gone from the table.
      connection->callEnded(shared_from_this());
      connection->send(std::move(line));
    });
  }

  friend class Connection;
  std::shared_ptr<Connection> connection_;
  const std::int64_t id_;
  // While it waits in the connection's list of ended calls: the list's hold on it, and the next.
  std::shared_ptr<CallJob> endedSelf_;
  CallJob* nextEnded_ = nullptr;
  PreparedCall::Run run_;
  std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals_;  // held while it runs
  BlockingWorkPlaces* const places_;  // a blocking call's places, else null
  SerialQueue* const queue_;          // a serial call's queue, else null
  const bool runsCancelledOnAbort_;   // taken out of line, it runs cancelled
  // A serial call's: set by whichever comes first, its turn on the queue or its cancellation.
  std::atomic<bool> serialTaken_{false};
  std::mutex requestMutex_;
  // Guarded by requestMutex_: the blocking call's place in line, until it is cancelled.
  std::shared_ptr<BlockingWorkPlaces::Request> placeRequest_;
  // Set before the job is queued for a worker, read by the worker.
  BlockingWorkPlaces::Place place_;  // the place it was granted
  bool neverRan_ = false;            // it left the line, cancelled
};

Connection::~Connection() {
  // No call runs any more (each holds the connection while it runs): only the ended ones hold
  // themselves.
  for (CallJob* at = endedCalls_.exchange(nullptr, std::memory_order_acquire); at != nullptr;) {
    std::shared_ptr<CallJob> self = std::move(at->endedSelf_);
    at = at->nextEnded_;
  }
}

void Connection::startCall(std::int64_t id, PreparedCall::Run run,
                           std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals,
                           PreparedCall::Placement placement) {
  auto job = std::allocate_shared<CallJob>(RecyclingAllocator<CallJob>(), shared_from_this(), id,
                                           std::move(run), abortSignals, placement);
  {
    std::unique_lock lock = briefUniqueLock(mutex_);
    if (isClosed_) return;
    forgetEndedCallsLocked();
    if (runningCalls_.count(id) != 0) {
      lock.unlock();
      // An answer under this id would read as the running call's: the second call is only logged.
      NativeBridgeLog::error("A call with id " + std::to_string(id) +
                             " is already running; the second call was refused");
      return;
    }
    // Entered before the job is queued, so it is there when the job removes it; close() reads
    // it on this same thread.
    if (spareCallNodes_.empty()) {
      runningCalls_.emplace(id, job);
    } else {
      CallTable::node_type node = std::move(spareCallNodes_.back());
      spareCallNodes_.pop_back();
      node.key() = id;
      node.mapped() = job;
      runningCalls_.insert(std::move(node));
    }
  }
  job->start();
  for (const auto& signal : abortSignals) {
    signal->onAbort([job] { job->cancelCall(); });
  }
}

void Connection::callEnded(std::shared_ptr<CallJob> job) {
  CallJob* raw = job.get();
  raw->endedSelf_ = std::move(job);
  CallJob* head = endedCalls_.load(std::memory_order_relaxed);
  do {
    raw->nextEnded_ = head;
  } while (!endedCalls_.compare_exchange_weak(head, raw, std::memory_order_release,
                                              std::memory_order_relaxed));
}

void Connection::forgetEndedCallsLocked() {
  for (CallJob* at = endedCalls_.exchange(nullptr, std::memory_order_acquire); at != nullptr;) {
    std::shared_ptr<CallJob> ended = std::move(at->endedSelf_);
    at = at->nextEnded_;
    auto it = runningCalls_.find(ended->id_);
    if (it == runningCalls_.end() || it->second.get() != ended.get()) continue;
    CallTable::node_type node = runningCalls_.extract(it);
    node.mapped().reset();
    if (spareCallNodes_.size() < kSpareCallNodes) spareCallNodes_.push_back(std::move(node));
  }
}

void Connection::removeCall(std::int64_t id, const PooledJob* job) {
  std::shared_ptr<PooledJob> removed;  // dropped outside the lock
  BriefLockGuard lock(mutex_);
  auto it = runningCalls_.find(id);
  if (it == runningCalls_.end() || it->second.get() != job) return;
  CallTable::node_type node = runningCalls_.extract(it);
  removed = std::move(node.mapped());
  if (spareCallNodes_.size() < kSpareCallNodes) spareCallNodes_.push_back(std::move(node));
}

namespace {
// A call or effect whose task could not be started, as the application sees it.
class StartFailure : public JSConvertibleError {
 public:
  explicit StartFailure(std::string message) : message_(std::move(message)) {}
  std::string name() const override { return "Error"; }
  std::string message() const override { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};
}  // namespace

std::exception_ptr Connection::startFailure(std::exception_ptr error) {
  return std::make_exception_ptr(
      StartFailure("The task could not be started: " + describe(std::move(error)).message));
}

void Connection::startEffect(std::int64_t id, EffectBody body) {
  auto self = shared_from_this();
  auto effect = std::make_shared<RunningEffect>();
  {
    std::unique_lock lock(mutex_);
    highestStartedEffectId_ = std::max(highestStartedEffectId_, id);
    if (effectIdsStoppedBeforeStart_.erase(id) != 0) return;
    if (isClosed_) return;
    if (effects_.count(id) != 0) {
      lock.unlock();
      // An effectFailed under this id would end the running effect for the application.
      NativeBridgeLog::error("An effect with id " + std::to_string(id) +
                             " is already running; the second start was refused");
      return;
    }
    effects_.emplace(id, effect);
  }
  std::shared_ptr<PooledJob> job;
  try {
    if (!body.isSetUp()) {
      send(effectLine("effectStarted", id));
      job = TaskPool::shared().start([self, effect, id, run = body.body()] {
        NativeBridgeLog::connection().withValue(self, [&] {
          std::string line;
          try {
            run();
            if (!effect->isStopped()) line = effectLine("effectEnded", id);
          } catch (...) {
            auto error = std::current_exception();
            if (!effect->isStopped() && !platform::concurrency::isCancellationError(error)) {
              line = errorLine("effectFailed", id, error);
            }
          }
          self->removeEffect(id, effect.get());
          if (!line.empty()) self->send(std::move(line));
        });
      });
    } else {
      job = TaskPool::shared().start([self, effect, id, start = body.start()] {
        NativeBridgeLog::connection().withValue(self, [&] {
          std::function<void()> cleanup;
          try {
            cleanup = start();
          } catch (...) {
            auto error = std::current_exception();
            bool stopped = effect->isStopped();
            self->removeEffect(id, effect.get());
            if (!stopped) self->send(errorLine("effectFailed", id, error));
            return;
          }
          if (effect->storeCleanup(std::move(cleanup))) {
            self->send(effectLine("effectStarted", id));
          }
        });
      });
    }
  } catch (...) {
    bool stopped = effect->isStopped();
    removeEffect(id, effect.get());
    if (!stopped) send(errorLine("effectFailed", id, startFailure(std::current_exception())));
    return;
  }
  effect->setJob(std::move(job));
}

void Connection::removeEffect(std::int64_t id, const RunningEffect* effect) {
  std::shared_ptr<RunningEffect> removed;  // dropped outside the lock
  std::lock_guard lock(mutex_);
  auto it = effects_.find(id);
  if (it != effects_.end() && it->second.get() == effect) {
    removed = std::move(it->second);
    effects_.erase(it);
  }
}

void Connection::stopEffect(std::int64_t id) {
  std::shared_ptr<RunningEffect> effect;
  {
    std::lock_guard lock(mutex_);
    auto it = effects_.find(id);
    if (it != effects_.end()) {
      effect = std::move(it->second);
      effects_.erase(it);
    } else if (id > highestStartedEffectId_) {
      effectIdsStoppedBeforeStart_.insert(id);
    }
  }
  if (effect) effect->stop();
}

void Connection::abort(const std::string& signalId) {
  std::vector<std::shared_ptr<detail::AbortSignalState>> signals;
  {
    std::lock_guard lock(mutex_);
    auto it = abortSignals_.find(signalId);
    if (it != abortSignals_.end()) {
      for (const auto& entry : it->second) {
        if (auto signal = entry.weak.lock()) signals.push_back(std::move(signal));
      }
    }
  }
  if (signals.empty()) return;
  NativeBridgeLog::connection().withValue(shared_from_this(), [&] {
    for (const auto& signal : signals) signal->fire();
  });
}

void Connection::registerAbortSignal(const std::string& signalId,
                                     const std::shared_ptr<detail::AbortSignalState>& signal) {
  std::lock_guard lock(mutex_);
  abortSignals_[signalId].push_back({signal.get(), signal});
}

void Connection::releaseAbortSignal(const std::string& signalId,
                                    const detail::AbortSignalState* signal) {
  bool removed = false;
  bool stillHeld = false;
  {
    std::lock_guard lock(mutex_);
    auto it = abortSignals_.find(signalId);
    if (it == abortSignals_.end()) return;
    auto& entries = it->second;
    auto end = std::remove_if(entries.begin(), entries.end(),
                              [&](const SignalEntry& entry) { return entry.signal == signal; });
    removed = end != entries.end();
    entries.erase(end, entries.end());
    // Every remaining entry is released by its own signal, which sends the line then.
    stillHeld = !entries.empty();
    if (entries.empty()) abortSignals_.erase(it);
  }
  if (!removed || stillHeld) return;
  send(R"({"t":"releaseAbortSignal","signalId":)" + platform::json::makeJSONString(signalId) + "}");
}

void Connection::releaseCallback(const std::string& callbackId) {
  send(R"({"t":"releaseCallback","callbackId":)" + platform::json::makeJSONString(callbackId) +
       "}");
}

void Connection::sendLog(std::string_view level, std::string_view message) {
  send(R"({"t":"log","level":)" + platform::json::makeJSONString(level) + R"(,"message":)" +
       platform::json::makeJSONString(message) + "}");
}

void Connection::deliverCallback(const std::string& callbackId, const std::string& args) {
  send(R"({"t":"invoke","callbackId":)" + platform::json::makeJSONString(callbackId) +
       R"(,"invocationId":null,"args":)" + args + "}");
}

void Connection::logCallbackFailure(const std::string& callbackId, std::exception_ptr error) {
  NativeBridgeLog::error("Calling JavaScript callback " + callbackId +
                         " failed: " + describe(error).message);
}

PendingInvocation::Box Connection::awaitInvocation(
    const std::string& callbackId, const std::string& args,
    const std::shared_ptr<PendingInvocation>& pending) {
  using Box = PendingInvocation::Box;
  return platform::concurrency::withContinuation<Box>(
      [&](platform::concurrency::Continuation<Box> continuation) {
        pending->setContinuation(std::move(continuation));
        std::int64_t invocationId = 0;
        {
          std::unique_lock lock(mutex_);
          if (isClosed_) {
            lock.unlock();
            pending->resolve(std::make_exception_ptr(NativeBridgeError::connectionClosed()));
            return;
          }
          invocationId = nextInvocationId_++;
          pendingInvocations_.emplace(invocationId, pending);
        }
        send(R"({"t":"invoke","callbackId":)" + platform::json::makeJSONString(callbackId) +
             R"(,"invocationId":)" + std::to_string(invocationId) + R"(,"args":)" + args + "}");
      },
      platform::concurrency::WaitMode::kUntilResumed);
}

std::shared_ptr<PendingInvocation> Connection::takePendingInvocation(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pendingInvocations_.find(id);
  if (it == pendingInvocations_.end()) return nullptr;
  auto pending = std::move(it->second);
  pendingInvocations_.erase(it);
  return pending;
}

void Connection::close() {
  std::map<std::int64_t, std::shared_ptr<PendingInvocation>> pending;
  CallTable calls;
  std::map<std::int64_t, std::shared_ptr<RunningEffect>> effects;
  {
    std::lock_guard lock(mutex_);
    isClosed_ = true;
    closedForSending_.store(true, std::memory_order_release);
    forgetEndedCallsLocked();
    pending.swap(pendingInvocations_);
    calls.swap(runningCalls_);
    effects.swap(effects_);
  }
  for (auto& [id, invocation] : pending) {
    invocation->resolve(std::make_exception_ptr(NativeBridgeError::connectionClosed()));
  }
  for (auto& [id, job] : calls) job->cancelCall();
  for (auto& [id, effect] : effects) effect->stop();
}

std::string Connection::resultLine(std::int64_t id, std::string_view payload) {
  std::string line;
  line.reserve(payload.size() + 40);
  line.append(R"({"t":"result","id":)").append(std::to_string(id)).append(R"(,"value":)");
  line.append(payload).append("}");
  return line;
}

std::string Connection::errorLine(std::string_view kind, std::int64_t id,
                                  std::exception_ptr error) {
  std::string line = R"({"t":")";
  line.append(kind).append(R"(","id":)").append(std::to_string(id)).append(R"(,"error":)");
  line.append(encodeError(error)).append("}");
  return line;
}

std::string Connection::effectLine(std::string_view kind, std::int64_t id) {
  std::string line = R"({"t":")";
  line.append(kind).append(R"(","id":)").append(std::to_string(id)).append("}");
  return line;
}

}  // namespace native_bridge
