// Connection: one TypeScript client of the bridge; reads its messages, runs its calls and effects.
//
//   auto connection = Connection::make(registry, [&](std::string_view message) {
//     writer.writeLine(channel, message);  // any thread; never called with a lock held
//   });
//   connection->receive(R"({"t":"call","id":1,"method":"tests.echo","args":["hi"]})");
//   ...
//   connection->close();  // fails waiting invocations, cancels calls, stops effects
//
// Threads: receive() and close() from one thread at a time (the reader thread). Everything else
// from any thread. Each call and each effect runs as a task of its own; they send their lines
// through sendLine at any time. The connection's lock guards its tables; it is never held while
// a line is sent, a body, clean-up or handler runs, or a task is cancelled.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <platform/concurrency/Continuation.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Writer.h>

#include <native_bridge/DecodingContext.h>
#include <native_bridge/NativeBridgeError.h>
#include <native_bridge/PendingInvocation.h>
#include <native_bridge/PreparedCall.h>

namespace native_bridge {

class GroupRegistry;
class RunningEffect;
class PooledJob;
struct InboundMessage;
struct InboundEnvelope;
namespace detail {
class AbortSignalState;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes one outbound message, without a line end. The sink owns it and may keep it without a
  // copy; a sink that only writes it out may take it as a std::string_view.
  using SendLine = std::function<void(std::string&& message)>;

  static std::shared_ptr<Connection> make(std::shared_ptr<const GroupRegistry> registry,
                                          SendLine sendLine);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const GroupRegistry& registry() const { return *registry_; }

  // Reads and dispatches one message. Never throws: a message that cannot be read is logged
  // ("A message from TypeScript could not be read: ...") and false is returned.
  bool receive(std::string_view data);

  // Ends the connection; safe to call more than once. Nothing is sent from then on.
  void close();
  bool isClosed() const;

  std::size_t runningEffectCount() const;
  std::size_t runningCallCount() const;
  std::size_t pendingInvocationCount() const;

  // The options of this connection's readers and writers: the connection (and the message's
  // decoding context) in the user info; output compact with "/" unescaped.
  platform::json::DecodeOptions makeDecodeOptions(DecodingContext* context);
  platform::json::EncodeOptions makeEncodeOptions();
  // The encoder options, made once: what makeEncodeOptions() gives, without a copy.
  const platform::json::EncodeOptions& encodeOptions() const { return encodeOptions_; }

  // The JSON text of one value through this connection's writer. Throws platform::json::Error.
  template <class T>
  std::string encodeValue(const T& value) {
    return writeValue(platform::json::toValue(value, encodeOptions_), encodeOptions_);
  }
  // Compact, "/" unescaped; throws platform::json::Error for a non-finite number.
  static std::string writeValue(const platform::json::Value& value,
                                const platform::json::EncodeOptions& options);

  // Fire and forget: one invoke line with "invocationId":null. Never throws; a failure to encode
  // is logged as "Calling JavaScript callback <id> failed: <description>".
  template <class T>
  void invokeCallback(const std::string& callbackId, const T& argument) {
    std::string args;
    try {
      args = "[" + encodeValue(argument) + "]";
    } catch (...) {
      logCallbackFailure(callbackId, std::current_exception());
      return;
    }
    deliverCallback(callbackId, args);
  }

  // Awaited: one invoke line with a fresh invocation id; blocks the calling task until the
  // answer, the close of the connection, or a failure to deliver. Not ended by cancellation.
  template <class R, class A>
  R invokeFunction(const std::string& callbackId, const A& argument) {
    std::string args = "[" + encodeValue(argument) + "]";  // before anything is registered
    auto pending = std::make_shared<PendingInvocation>(
        [](const platform::json::KeyedDecodingContainer& message) -> PendingInvocation::Box {
          return std::make_shared<R>(message.decode<R>("value"));
        });
    PendingInvocation::Box box = awaitInvocation(callbackId, args, pending);
    return std::move(*std::static_pointer_cast<R>(box));
  }

  // Sends releaseCallback (unless closed).
  void releaseCallback(const std::string& callbackId);
  // Forgets `signal`'s entry under `signalId`; sends releaseAbortSignal when an entry was removed
  // and no other live signal holds the id.
  void releaseAbortSignal(const std::string& signalId, const detail::AbortSignalState* signal);
  // Called by a decoded, not yet aborted signal.
  void registerAbortSignal(const std::string& signalId,
                           const std::shared_ptr<detail::AbortSignalState>& signal);

  // One log line on this connection (dropped when closed).
  void sendLog(std::string_view level, std::string_view message);

  // The line texts.
  static std::string resultLine(std::int64_t id, std::string_view payload);
  static std::string errorLine(std::string_view kind, std::int64_t id, std::exception_ptr error);
  static std::string effectLine(std::string_view kind, std::int64_t id);

  // Any failure as the name and message the application sees.
  struct ErrorDescription {
    std::string name;
    std::string message;
  };
  static ErrorDescription describe(std::exception_ptr error);
  // ["$$tellaric:error",[name,message,stack]] for any failure.
  static std::string encodeError(std::exception_ptr error);

 private:
  friend class RunningEffect;

  Connection(std::shared_ptr<const GroupRegistry> registry, SendLine sendLine);

  // Sends by the sending rule: only if open, never under the lock.
  void send(std::string line);
  void deliverCallback(const std::string& callbackId, const std::string& args);
  PendingInvocation::Box awaitInvocation(const std::string& callbackId, const std::string& args,
                                         const std::shared_ptr<PendingInvocation>& pending);
  static void logCallbackFailure(const std::string& callbackId, std::exception_ptr error);

  void dispatch(InboundMessage& message);
  void startCall(std::int64_t id, PreparedCall::Run run,
                 std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals,
                 PreparedCall::Placement placement);
  void startEffect(std::int64_t id, EffectBody body);
  void stopEffect(std::int64_t id);
  void abort(const std::string& signalId);
  void removeEffect(std::int64_t id, const RunningEffect* effect);
  // A running call: its task's job, holding what the call needs.
  class CallJob;
  void removeCall(std::int64_t id, const PooledJob* job);
  // Any thread: a call ended. Its entry leaves the table the next time the table is read, on
  // the reader's thread as a rule, so the threads that end calls never wait on its lock.
  void callEnded(std::shared_ptr<CallJob> job);
  // Under mutex_: the entries of the calls that ended leave the table.
  void forgetEndedCallsLocked();
  // The failure an id is answered with when its task could not be started.
  static std::exception_ptr startFailure(std::exception_ptr error);

  struct SignalEntry {
    const detail::AbortSignalState* signal;
    std::weak_ptr<detail::AbortSignalState> weak;
  };

  std::shared_ptr<const GroupRegistry> registry_;
  SendLine sendLine_;
  const platform::json::EncodeOptions encodeOptions_;
  // The reader's options and context, reused for every message (receive() is one thread's).
  DecodingContext readContext_;
  platform::json::DecodeOptions readOptions_;

  // isClosed_ for the sending rule, read without the lock for every line, by the threads that
  // answer calls: kept apart from what the reader writes for every call (the lock, the tables),
  // so that those reads do not take the reader's cache lines away from it.
  std::atomic<bool> closedForSending_{false};

  alignas(64) mutable std::mutex mutex_;
  bool isClosed_ = false;              // guarded by mutex_
  std::int64_t nextInvocationId_ = 1;  // guarded by mutex_
  std::map<std::int64_t, std::shared_ptr<PendingInvocation>> pendingInvocations_;  // guarded
  // The job of every running call by id; the nodes of ended calls are kept for the next ones.
  using CallTable = std::unordered_map<std::int64_t, std::shared_ptr<CallJob>>;
  CallTable runningCalls_;                            // guarded by mutex_
  std::vector<CallTable::node_type> spareCallNodes_;  // guarded by mutex_
  // Calls that ended since the table was last read, newest first, each holding itself. Written
  // by the threads that end calls: on a cache line of its own.
  alignas(64) std::atomic<CallJob*> endedCalls_{nullptr};
  // Every live signal read under each id (the application may pass one signal to two calls);
  // guarded by mutex_.
  alignas(64) std::map<std::string, std::vector<SignalEntry>, std::less<>> abortSignals_;
  std::map<std::int64_t, std::shared_ptr<RunningEffect>> effects_;  // guarded by mutex_
  std::int64_t highestStartedEffectId_ = 0;                         // guarded by mutex_
  std::set<std::int64_t> effectIdsStoppedBeforeStart_;              // guarded by mutex_

  friend struct InboundEnvelope;
  // Under the lock: takes the pending invocation `id` out of the table.
  std::shared_ptr<PendingInvocation> takePendingInvocation(std::int64_t id);
};

}  // namespace native_bridge
