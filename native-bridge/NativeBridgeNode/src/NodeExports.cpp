#include <native_bridge_node/NodeExports.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <native_bridge/BriefLock.h>
#include <native_bridge/Connection.h>
#include <native_bridge_node/InboundLines.h>
#include <native_bridge_node/Utf8Text.h>
#include <platform/concurrency/Parallelism.h>

#include "AnswerWait.h"

namespace native_bridge_node {

namespace {

// The queue onto the Node thread of one connection. Lines wait in the queue's own list; the
// thread-safe function is called only when the list turns non-empty while no job is queued or
// running, and its job on the Node thread hands every waiting line to the receiver in order. So
// a burst of answers costs one job (one callback scope, one microtask checkpoint) instead of one
// each, and senders meet on one short lock instead of the function's queue. Node frees the function
// once it is aborted (and at environment teardown), so the queue keeps its own closed state and
// never touches the function after either. Calling it never blocks (no queue limit), so it may be
// called under the lock.
class LineQueue : public std::enable_shared_from_this<LineQueue> {
 public:
  explicit LineQueue(napi_threadsafe_function function) : function_(function) {}

  // Any thread. Queues a copy of one line, well-formed UTF-8; a line the queue refuses is
  // reported on standard error.
  void push(std::string&& bytes) {
    // Plain ASCII (nearly every line) needs no repair, and is marked so that the Node thread
    // makes its string without decoding it.
    const bool ascii = isAsciiText(bytes);
    std::string line = ascii ? std::move(bytes) : utf8Text(std::move(bytes));
    std::string refusal;
    {
      native_bridge::BriefLockGuard lock(mutex_);
      if (environmentGone_) return;  // nobody is left to read it, or to be told
      if (function_ == nullptr) {
        refusal = "the queue is closed";
      } else {
        const std::size_t word = line.size() | (ascii ? kAsciiLine : 0);
        const std::size_t before = waiting_.size();
        waiting_.append(reinterpret_cast<const char*>(&word), sizeof word).append(line);
        // Written only when it changes: the Node thread may be reading it in a loop.
        if (!hasLines_.load(std::memory_order_relaxed))
          hasLines_.store(true, std::memory_order_release);
        if (!scheduled_) {
          napi_status status =
              napi_call_threadsafe_function(function_, nullptr, napi_tsfn_nonblocking);
          if (status == napi_ok) {
            scheduled_ = true;
          } else {
            waiting_.resize(before);
            refusal = status == napi_closing ? "the queue is closing"
                                             : "the queue refused it (status " +
                                                   std::to_string(static_cast<int>(status)) + ")";
          }
        }
      }
    }
    if (!refusal.empty()) reportLost(refusal);
  }

  // Node thread: the job. Hands the waiting lines to `receiver` in order. Lines queued while it
  // runs get the next job, queued before this one returns: Node runs the microtasks of this one
  // first (so the calls its answers lead to are sent at once) and then the next job without
  // waiting for a wake-up, so a stream of answers costs no wake-up of the Node thread of its
  // own. When the receiver throws, the lines after that one are kept for a job of their own and
  // the error is left pending for Node, which reports it as uncaught. When the environment can
  // run no more JavaScript (a worker being terminated), the lines are dropped.
  void deliver(napi_env env, napi_value receiver) {
    std::string& lines = delivering_;
    lines.clear();
    if (lines.capacity() > kKeptCapacity) std::string().swap(lines);
    {
      native_bridge::BriefLockGuard lock(mutex_);
      if (waiting_.empty() || function_ == nullptr) {
        scheduled_ = false;
        return;
      }
      lines.swap(waiting_);
      hasLines_.store(false, std::memory_order_relaxed);
    }
    napi_value undefined = nullptr;
    napi_status status = napi_get_undefined(env, &undefined);
    for (std::size_t at = 0; status == napi_ok && at < lines.size();) {
      // The receiver may close the connection: what is still waiting is then dropped.
      if (closed_.load(std::memory_order_acquire)) return;
      std::size_t word = 0;
      std::memcpy(&word, lines.data() + at, sizeof word);
      const std::size_t size = word & ~kAsciiLine;
      const char* line = lines.data() + at + sizeof word;
      at += sizeof word + size;
      napi_value text = nullptr;
      status = (word & kAsciiLine) != 0 ? napi_create_string_latin1(env, line, size, &text)
                                        : napi_create_string_utf8(env, line, size, &text);
      if (status == napi_ok) {
        ++handedOver_;
        status = napi_call_function(env, undefined, receiver, 1, &text, nullptr);
      }
      if (status != napi_ok) {
        bool thrown = false;
        if (napi_is_exception_pending(env, &thrown) == napi_ok && thrown) {
          requeue(std::string_view(lines).substr(at));
          return;
        }
      }
    }
    native_bridge::BriefLockGuard lock(mutex_);
    scheduled_ =
        status == napi_ok && !waiting_.empty() && function_ != nullptr &&
        napi_call_threadsafe_function(function_, nullptr, napi_tsfn_nonblocking) == napi_ok;
  }

  // Node thread. False when the queue was closed before. Waiting lines are dropped.
  bool abort() {
    napi_threadsafe_function function;
    std::string dropped;  // freed outside the lock
    {
      std::lock_guard lock(mutex_);
      function = function_;
      function_ = nullptr;
      closed_.store(true, std::memory_order_release);
      dropped.swap(waiting_);
    }
    if (function == nullptr) return false;
    napi_release_threadsafe_function(function, napi_tsfn_abort);
    return true;
  }

  // Node thread: the lines handed to the receiver so far.
  std::uint64_t linesHandedOver() const { return handedOver_; }

  // Any thread: lines wait for a job, or the queue is closed (read without the lock).
  bool hasLinesOrClosed() const {
    return hasLines_.load(std::memory_order_acquire) || closed_.load(std::memory_order_acquire);
  }

  // Node thread: the function is being freed (after abort(), or at teardown).
  void forget() {
    std::string dropped;
    std::lock_guard lock(mutex_);
    function_ = nullptr;
    closed_.store(true, std::memory_order_release);
    dropped.swap(waiting_);
  }

  // Node thread: the environment is ending. Lines that still come (answers of calls that were
  // under way) are dropped without a word; Node frees the function itself.
  void environmentEnds() {
    std::string dropped;
    std::lock_guard lock(mutex_);
    environmentGone_ = true;
    function_ = nullptr;
    closed_.store(true, std::memory_order_release);
    dropped.swap(waiting_);
  }

  static void reportLost(const std::string& why) {
    std::string text = "native-bridge: a line to JavaScript was lost: " + why + "\n";
    // One write, so that lines of several threads never interleave.
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    (void)written;
  }

 private:
  // Ends the job after a throw: `rest` goes before the lines queued meanwhile, for a job of
  // their own.
  void requeue(std::string_view rest) {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (function_ == nullptr) return;
    waiting_.insert(0, rest);
    if (!waiting_.empty() &&
        napi_call_threadsafe_function(function_, nullptr, napi_tsfn_nonblocking) == napi_ok) {
      scheduled_ = true;
    }
  }

  // Marks, in a line's length word, a line of ASCII only.
  static constexpr std::size_t kAsciiLine = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  // A job's buffer that grew past this for long lines is let go before the next.
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  std::mutex mutex_;
  napi_threadsafe_function function_;  // guarded by mutex_; null once closed or freed
  // Lines waiting for the job, each its length (a std::size_t, in host order, its top bit set
  // for a line of ASCII only) and then its bytes: copied in by the thread that made the line, which
  // also frees it, and read by the job without an allocation of its own. Guarded by mutex_.
  std::string waiting_;
  // Node thread: the lines of the job being delivered. On a cache line of its own: the senders
  // write beside waiting_ while the job reads this after each line.
  alignas(64) std::string delivering_;
  std::uint64_t handedOver_ = 0;     // Node thread
  bool scheduled_ = false;           // guarded by mutex_: a job is queued or running
  bool environmentGone_ = false;     // guarded by mutex_
  std::atomic<bool> closed_{false};  // function_ is null for good (read without the lock)
  // waiting_ is not empty; set under mutex_, read without it by the Node thread before it sleeps.
  alignas(64) std::atomic<bool> hasLines_{false};
};

// The job on the Node thread, and with env null a job dropped at teardown (it owns nothing).
void deliver(napi_env env, napi_value receiver, void* context, void* /*data*/) {
  if (env == nullptr || receiver == nullptr) return;
  auto& queue = *static_cast<std::shared_ptr<LineQueue>*>(context);
  try {
    queue->deliver(env, receiver);
  } catch (...) {
    // Called from C: nothing may unwind into Node. The lines of this job are lost.
  }
}

void finalise(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* queue = static_cast<std::shared_ptr<LineQueue>*>(data);
  (*queue)->forget();
  delete queue;
}

struct NodeConnection;

// The cores this process may use from which a connection reads its lines on a thread of its
// own.
constexpr std::size_t kCoresForReadingThread = 4;

// Closes a connection whose environment ends before close() (a worker that stops or is
// terminated): its calls are cancelled, its effects stopped, and answers still on their way are
// dropped. Registered with the environment until it runs or close() takes it back; it deletes
// itself when it runs. It holds the connection and its queue itself: a handle dropped without
// close() and collected leaves its connection open (its answers still reach the receiver), and
// the end of the environment closes it all the same.
struct TeardownHook {
  std::weak_ptr<NodeConnection> state;
  std::shared_ptr<native_bridge::Connection> connection;
  std::shared_ptr<LineQueue> queue;
  static void run(void* arg);
};

// The state behind one connection handle. Node thread only, but for what the connection and
// the queue guard themselves.
struct NodeConnection {
  napi_env env = nullptr;
  std::shared_ptr<native_bridge::Connection> connection;
  std::shared_ptr<InboundLines> inbound;  // the lines sent, on their way to `connection`
  std::shared_ptr<LineQueue> queue;
  TeardownHook* teardown = nullptr;  // registered with `env` while not null
  AnswerWait* answerWait = nullptr;  // open while not null
  bool closed = false;
  // send()'s buffer: lines up to its size are written here, without an allocation.
  static constexpr std::size_t kSendBufferSize = 16 << 10;
  std::string sendBuffer;

  // A handle dropped without close(): its reading thread ends.
  ~NodeConnection() {
    if (inbound) inbound->finish();
    stopAnswerWait();
  }

  // A line sent: on its way to the connection, and counted for the look before sleeping.
  void push(std::string_view line) {
    inbound->push(line);
    if (answerWait != nullptr) answerWait->sent();
  }

  void stopAnswerWait() {
    if (answerWait == nullptr) return;
    answerWait->stop();
    answerWait = nullptr;
  }

  // close(): takes the hook back. False when it was closed before. Every line sent before is
  // received first, so that the calls it starts end as calls under way do.
  bool close() {
    inbound->finish();
    connection->close();
    stopAnswerWait();
    if (teardown != nullptr) {
      napi_remove_env_cleanup_hook(env, TeardownHook::run, teardown);
      delete teardown;
      teardown = nullptr;
    }
    const bool wasOpen = !closed && queue->abort();
    closed = true;
    return wasOpen;
  }
};

void TeardownHook::run(void* arg) {
  auto* hook = static_cast<TeardownHook*>(arg);
  hook->queue->environmentEnds();
  if (std::shared_ptr<NodeConnection> state = hook->state.lock()) {
    state->teardown = nullptr;
    state->closed = true;
    state->stopAnswerWait();
    state->inbound->finish();
  }
  hook->connection->close();
  delete hook;
}

// After a Node-API call failed: its error, unless it left an exception of its own pending.
napi_value failed(napi_env env, const char* message) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) {
    napi_throw_error(env, nullptr, message);
  }
  return nullptr;
}

// send(line): the line to the connection's reading thread. Called for every call the
// application makes, so it is a plain Node-API callback: one look at the arguments, and the
// text written once, as UTF-8, into the connection's buffer (measuring it first would walk it
// twice); a longer line gets a string of its own. Node thread.
napi_value sendLine(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value line = nullptr;
  void* data = nullptr;
  napi_status status = napi_get_cb_info(env, info, &argc, &line, nullptr, &data);
  if (status != napi_ok) return failed(env, "The line could not be read");
  NodeConnection& state = **static_cast<std::shared_ptr<NodeConnection>*>(data);
  // Called from C: nothing may unwind into Node.
  try {
    std::string& buffer = state.sendBuffer;
    if (buffer.empty()) buffer.resize(NodeConnection::kSendBufferSize);
    std::size_t copied = 0;
    // A missing argument reads as undefined, and anything but a string is refused here.
    status = napi_get_value_string_utf8(env, line, buffer.data(), buffer.size(), &copied);
    if (status == napi_string_expected) {
      napi_throw_type_error(env, nullptr, "The line must be a string");
      return nullptr;
    }
    if (status != napi_ok) return failed(env, "The line could not be read");
    // Node writes whole characters only, up to size - 1 bytes: with room left for the longest
    // (4 bytes) the text is all there.
    if (copied + 4 < buffer.size() - 1) {
      state.push(std::string_view(buffer.data(), copied));
      return nullptr;
    }
    std::size_t size = 0;
    std::string whole;
    status = napi_get_value_string_utf8(env, line, nullptr, 0, &size);
    if (status == napi_ok) {
      whole.resize(size + 1);
      status = napi_get_value_string_utf8(env, line, whole.data(), whole.size(), &copied);
    }
    if (status != napi_ok) return failed(env, "The line could not be read");
    state.push(std::string_view(whole.data(), copied));
  } catch (const std::exception& error) {
    napi_throw_error(env, nullptr, error.what());
  } catch (...) {
    napi_throw_error(env, nullptr, "The line could not be sent");
  }
  return nullptr;
}

void releaseSendState(napi_env /*env*/, void* data, void* /*hint*/) {
  delete static_cast<std::shared_ptr<NodeConnection>*>(data);
}

// The send function of a connection handle; it holds the connection's state.
Napi::Function makeSend(Napi::Env env, const std::shared_ptr<NodeConnection>& state) {
  auto* holder = new std::shared_ptr<NodeConnection>(state);
  napi_value function = nullptr;
  napi_status status =
      napi_create_function(env, "send", NAPI_AUTO_LENGTH, sendLine, holder, &function);
  if (status == napi_ok)
    status = napi_add_finalizer(env, function, holder, releaseSendState, nullptr, nullptr);
  if (status != napi_ok) {
    delete holder;
    NAPI_THROW_IF_FAILED(env, status, Napi::Function());
  }
  return Napi::Function(env, function);
}

Napi::Value connect(const Napi::CallbackInfo& info,
                    const std::shared_ptr<const native_bridge::GroupRegistry>& registry,
                    const NodeExportsOptions& options) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction()) {
    throw Napi::TypeError::New(env, "The line receiver must be a function");
  }
  auto holder = new std::shared_ptr<LineQueue>();
  napi_threadsafe_function function = nullptr;
  napi_status status = napi_create_threadsafe_function(
      env, info[0], nullptr, Napi::String::New(env, "native-bridge"), 0, 1, holder, finalise,
      holder, deliver, &function);
  if (status != napi_ok) {
    delete holder;
    NAPI_THROW_IF_FAILED(env, status, env.Undefined());
  }
  auto queue = std::make_shared<LineQueue>(function);
  *holder = queue;

  auto state = std::make_shared<NodeConnection>();
  state->env = env;
  state->queue = queue;
  state->connection = native_bridge::Connection::make(
      registry, [queue](std::string&& line) { queue->push(std::move(line)); });
  // The reading thread pays when it has a core of its own beside the Node thread and the
  // workers; on a smaller machine it would only take turns with them, and the Node thread reads.
  auto receive = [connection = state->connection](std::string_view line) {
    connection->receive(line);
  };
  const bool coresToSpare = platform::concurrency::availableParallelism() >= kCoresForReadingThread;
  state->inbound = coresToSpare ? InboundLines::start(std::move(receive))
                                : InboundLines::onPushingThread(std::move(receive));
  auto* teardown = new TeardownHook{state, state->connection, queue};
  if (napi_add_env_cleanup_hook(env, TeardownHook::run, teardown) == napi_ok) {
    state->teardown = teardown;
    // Looking for answers takes a core the workers may need on a smaller machine; and the wait
    // must be closed by the cleanup hook before the environment's loop is.
    if (coresToSpare) {
      state->answerWait = AnswerWait::start(
          env, [queue] { return queue->hasLinesOrClosed(); },
          [queue] { return queue->linesHandedOver(); });
    }
  } else {
    delete teardown;
  }

  Napi::Object handle = Napi::Object::New(env);
  handle.Set("send", makeSend(env, state));
  handle.Set("close", Napi::Function::New(
                          env,
                          [state](const Napi::CallbackInfo& info) -> Napi::Value {
                            if (!state->close()) {
                              throw Napi::Error::New(info.Env(),
                                                     "The connection to JavaScript is closed");
                            }
                            return info.Env().Undefined();
                          },
                          "close"));
  if (options.testHooks) {
    handle.Set("deliver", Napi::Function::New(
                              env,
                              [queue](const Napi::CallbackInfo& info) -> Napi::Value {
                                if (info.Length() < 1 || !info[0].IsBuffer()) {
                                  throw Napi::TypeError::New(info.Env(), "A buffer is expected");
                                }
                                auto bytes = info[0].As<Napi::Buffer<char>>();
                                queue->push(std::string(bytes.Data(), bytes.Length()));
                                return info.Env().Undefined();
                              },
                              "deliver"));
  }
  return handle;
}

}  // namespace

Napi::Object nodeExports(Napi::Env env, Napi::Object exports,
                         std::shared_ptr<const native_bridge::GroupRegistry> registry,
                         NodeExportsOptions options) {
  exports.Set("connect", Napi::Function::New(
                             env,
                             [registry, options](const Napi::CallbackInfo& info) {
                               return connect(info, registry, options);
                             },
                             "connect"));
  exports.Set("schema", Napi::Function::New(
                            env,
                            [registry](const Napi::CallbackInfo& info) -> Napi::Value {
                              std::string schema;
                              try {
                                schema = registry->schemaJSON();
                              } catch (const std::exception& error) {
                                throw Napi::Error::New(info.Env(), error.what());
                              }
                              return Napi::String::New(info.Env(), utf8Text(schema));
                            },
                            "schema"));
  return exports;
}

}  // namespace native_bridge_node
