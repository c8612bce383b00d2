#include <glib.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <future>
#include <thread>

#include <platform/accessibility/AccessibilityLoop.h>
#include <platform/concurrency/ThreadName.h>

namespace platform::accessibility {
namespace {

double uptimeSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class GLibLoop final : public AccessibilityLoop {
 public:
  explicit GLibLoop(const std::string& name)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, name, &started] {
      platform::concurrency::setCurrentThreadName(name);
      g_main_context_push_thread_default(context_);
      threadId_ = std::this_thread::get_id();
      started.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }

  ~GLibLoop() override {
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  double now() const override { return uptimeSeconds(); }

  void post(std::function<void()> work) override { attach(g_idle_source_new(), std::move(work)); }

  void postAfter(double seconds, std::function<void()> work) override {
    double ms = seconds > 0 ? seconds * 1000 : 0;
    attach(g_timeout_source_new(static_cast<guint>(ms + 0.5)), std::move(work));
  }

  void invoke(const std::function<void()>& work) override {
    if (std::this_thread::get_id() == threadId_) {
      work();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      try {
        work();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    finished.get();
  }

 private:
  static gboolean run(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
      (*work)();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "accessibility loop: %s\n", error.what());
    } catch (...) {
      std::fputs("accessibility loop: unknown error\n", stderr);
    }
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  void attach(GSource* source, std::function<void()> work) {
    g_source_set_callback(source, &GLibLoop::run, new std::function<void()>(std::move(work)),
                          &GLibLoop::release);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id threadId_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AccessibilityLoop> AccessibilityLoop::start(const std::string& threadName) {
  return std::make_unique<GLibLoop>(threadName);
}

}  // namespace platform::accessibility
