#include <native_bridge_node/NodeExports.h>

#include <unistd.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include <native_bridge/Connection.h>
#include <native_bridge_node/Utf8Text.h>

namespace native_bridge_node {

namespace {

// The queue onto the Node thread of one connection. Node frees the thread-safe function once it
// is aborted (and at environment teardown), so the queue keeps its own state and never touches
// the function after either: senders hold the lock shared while they queue a line, close() and
// the finaliser take it exclusively. Queuing never blocks (no queue limit), so holding the lock
// shared costs senders nothing but the lock itself.
class LineQueue {
 public:
  explicit LineQueue(napi_threadsafe_function function) : function_(function) {}

  // Any thread. Queues one line; a line the queue refuses is reported on standard error.
  void push(std::string_view bytes) {
    auto line = std::make_unique<std::string>(utf8Text(bytes));
    napi_status status;
    {
      std::shared_lock lock(mutex_);
      if (function_ == nullptr) {
        lock.unlock();
        reportLost("the queue is closed");
        return;
      }
      status = napi_call_threadsafe_function(function_, line.get(), napi_tsfn_nonblocking);
    }
    if (status == napi_ok) {
      line.release();  // owned by the job now; freed by deliver()
      return;
    }
    reportLost(status == napi_closing ? "the queue is closing"
                                      : "the queue refused it (status " +
                                            std::to_string(static_cast<int>(status)) + ")");
  }

  // Node thread. False when the queue was closed before.
  bool abort() {
    napi_threadsafe_function function;
    {
      std::unique_lock lock(mutex_);
      function = function_;
      function_ = nullptr;
    }
    if (function == nullptr) return false;
    napi_release_threadsafe_function(function, napi_tsfn_abort);
    return true;
  }

  // Node thread: the function is being freed (after abort(), or at teardown).
  void forget() {
    std::unique_lock lock(mutex_);
    function_ = nullptr;
  }

  static void reportLost(const std::string& why) {
    std::string text = "native-bridge: a line to JavaScript was lost: " + why + "\n";
    // One write, so that lines of several threads never interleave.
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    (void)written;
  }

 private:
  std::shared_mutex mutex_;
  napi_threadsafe_function function_;  // guarded by mutex_; null once closed or freed
};

// Runs on the Node thread for each queued line, and with env null for a line dropped at
// teardown: the line is freed either way.
void deliver(napi_env env, napi_value receiver, void* /*context*/, void* data) {
  std::unique_ptr<std::string> line(static_cast<std::string*>(data));
  if (env == nullptr || receiver == nullptr) return;
  Napi::Env napiEnv(env);
  Napi::Function function(env, receiver);
  try {
    function.Call(napiEnv.Undefined(), {Napi::String::New(napiEnv, *line)});
  } catch (const Napi::Error& error) {
    // The receiver threw: Node reports it as an uncaught exception.
    error.ThrowAsJavaScriptException();
  }
}

void finalise(napi_env /*env*/, void* data, void* /*hint*/) {
  auto* queue = static_cast<std::shared_ptr<LineQueue>*>(data);
  (*queue)->forget();
  delete queue;
}

// The state behind one connection handle.
struct NodeConnection {
  std::shared_ptr<native_bridge::Connection> connection;
  std::shared_ptr<LineQueue> queue;
  bool closed = false;  // Node thread only
};

std::string stringArgument(const Napi::CallbackInfo& info, const char* what) {
  if (info.Length() < 1 || !info[0].IsString()) {
    throw Napi::TypeError::New(info.Env(), std::string(what) + " must be a string");
  }
  return info[0].As<Napi::String>().Utf8Value();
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
      nullptr, deliver, &function);
  if (status != napi_ok) {
    delete holder;
    NAPI_THROW_IF_FAILED(env, status, env.Undefined());
  }
  auto queue = std::make_shared<LineQueue>(function);
  *holder = queue;

  auto state = std::make_shared<NodeConnection>();
  state->queue = queue;
  state->connection = native_bridge::Connection::make(
      registry, [queue](std::string_view line) { queue->push(line); });

  Napi::Object handle = Napi::Object::New(env);
  handle.Set("send", Napi::Function::New(
                         env,
                         [state](const Napi::CallbackInfo& info) -> Napi::Value {
                           std::string line = stringArgument(info, "The line");
                           state->connection->receive(line);
                           return info.Env().Undefined();
                         },
                         "send"));
  handle.Set("close", Napi::Function::New(
                          env,
                          [state](const Napi::CallbackInfo& info) -> Napi::Value {
                            state->connection->close();
                            if (state->closed || !state->queue->abort()) {
                              state->closed = true;
                              throw Napi::Error::New(info.Env(),
                                                     "The connection to JavaScript is closed");
                            }
                            state->closed = true;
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
                                queue->push(std::string_view(bytes.Data(), bytes.Length()));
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
