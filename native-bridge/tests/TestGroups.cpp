/*
 * Defines the functions that the bridge's tests call: a shared group "tests" and a group
 * "isolated" for a dedicated process. Each descriptor pairs a schema side, its parameters and
 * result type, with a prepare function that reads the arguments through args.next and returns a
 * PreparedCall whose body holds them by value. A method's body encodes its result through the
 * ResultEncoder it is given, while an effect's body either sets up and returns a clean-up or runs
 * to its end. The parameter list and the next calls must be kept in step by hand, in order, type
 * and defaults. Function-local statics (counters, places, a queue) carry state from call to call
 * within one process.
 */
#include "TestGroups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/concurrency/Task.h>

#include <native_bridge/AbortError.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <native_bridge/Bytes.h>
#include <native_bridge/Date.h>
#include <native_bridge/Float32Array.h>
#include <native_bridge/JSCallback.h>
#include <native_bridge/JSError.h>
#include <native_bridge/JSFunction.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/NativeBridgeLog.h>
#include <native_bridge/ProgressReporter.h>

namespace native_bridge::testing {
namespace {

using platform::json::Decoder;
using platform::json::Encoder;

// The error a group raises on purpose.
class TestError : public JSConvertibleError {
 public:
  explicit TestError(std::string message) : message_(std::move(message)) {}
  std::string name() const override { return "TestError"; }
  std::string message() const override { return message_; }
  // Points into message_, so the text is valid as long as the error object lives, and nothing is
  // allocated in this noexcept function.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A record argument: {path: string, count?: number}.
struct Options {
  static constexpr std::string_view kTypeName = "Options";
  // The definition sits in a builder rather than being made here, because it calls jsType() again
  // for "next". Building it eagerly would recurse without end; with a name and a builder, whoever
  // walks the types can stop at a name already met.
  static JSType jsType() {
    return JSType::named("Options", [] {
      return JSTypeDefinition::structure(
          {"Options",
           "What to open.",
           {{"path", JSType::string(), "A file path; may hold \"/\"."},
            {"count", JSType::optional(JSType::number()), std::nullopt},
            {"next", JSType::optional(Options::jsType()), "Options refer to themselves."}}});
    });
  }
  std::string path;
  std::optional<double> count;
};

// Reads path and count; "next" is there for the schema's self-reference and is not kept. The
// optional count keeps an absent value apart from a given 0.
void decode(const Decoder& decoder, Options& out) {
  auto c = decoder.container();
  out.path = c.decode<std::string>("path");
  out.count = c.decodeIfPresent<double>("count");
}

// What typedValues returns: every typed value the bridge writes.
struct TypedResult {
  static JSType jsType() {
    return JSType::named("TypedResult", [] {
      return JSTypeDefinition::structure({"TypedResult",
                                          std::nullopt,
                                          {{"date", JSType::date(), std::nullopt},
                                           {"bytes", JSType::bytes(), std::nullopt},
                                           {"errorName", JSType::string(), std::nullopt},
                                           {"errorMessage", JSType::string(), std::nullopt},
                                           {"hasStack", JSType::boolean(), std::nullopt},
                                           {"floats", JSType::float32Array(), std::nullopt}}});
    });
  }
  // Belongs to the isolated group's "shape", not to TypedResult's own fields. One case has
  // documentation and the other has none, so both forms reach the schema.
  static JSType shapeType() {
    return JSType::named("Shape", [] {
      return JSTypeDefinition::stringUnion(
          {"Shape", "A shape.", {{"circle", std::nullopt}, {"square", "Four sides."}}});
    });
  }
  // "moved" carries one field of type Options and has no documentation; "gone" carries no fields
  // and has an empty text. GroupRegistryTest reads the two cases by position, so their order
  // matters as well as the difference between nullopt and "".
  static JSType eventType() {
    return JSType::named("Event", [] {
      return JSTypeDefinition::taggedUnion(
          {"Event",
           std::nullopt,
           {{"moved", std::nullopt, {{"to", Options::jsType(), std::nullopt}}}, {"gone", "", {}}}});
    });
  }
  Date date;
  Bytes bytes;
  std::string errorName;
  std::string errorMessage;
  bool hasStack = false;
  Float32Array floats;
};

// The keys repeat the names in TypedResult::jsType() by hand. A field added or renamed here has to
// change there too, or the schema describes a result that is not sent.
void encode(Encoder& encoder, const TypedResult& result) {
  auto c = encoder.container();
  c.encode("date", result.date);
  c.encode("bytes", result.bytes);
  c.encode("errorName", result.errorName);
  c.encode("errorMessage", result.errorMessage);
  c.encode("hasStack", result.hasStack);
  c.encode("floats", result.floats);
}

// Derives the schema type from T, so the same T should be read by args.next in prepare. With
// hasDefaultValue true, the matching next call is the one that takes a function supplying the
// default.
template <class T>
ParameterDescriptor parameter(std::string name, bool hasDefaultValue = false) {
  return {std::move(name), jsTypeOf<T>(), hasDefaultValue};
}

// A plain method as this file needs it: undocumented, which leaves the member out of the schema,
// and marked as throwing. The result type is passed apart from the body, so nothing checks that
// the body encodes a value of that type.
MethodDescriptor method(std::string name, std::vector<ParameterDescriptor> parameters,
                        JSType result, std::function<PreparedCall(ArgumentsContainer&)> prepare) {
  return MethodDescriptor{.name = std::move(name),
                          .kind = MethodKind::kMethod,
                          .documentation = std::nullopt,
                          .parameters = std::move(parameters),
                          .result = std::move(result),
                          .isThrowing = true,
                          .prepare = std::move(prepare)};
}

// The counterpart of method() for effects: the result is void by definition and the descriptor is
// marked as not throwing. The documentation holds a line break, so each effect brings a text of
// two lines into the schema.
MethodDescriptor effect(std::string name, std::vector<ParameterDescriptor> parameters,
                        std::function<PreparedCall(ArgumentsContainer&)> prepare) {
  return MethodDescriptor{.name = std::move(name),
                          .kind = MethodKind::kEffect,
                          .documentation = "An effect.\nOn two lines.",
                          .parameters = std::move(parameters),
                          .result = JSType::voidType(),
                          .isThrowing = false,
                          .prepare = std::move(prepare)};
}

// The order of the push_back calls is the order in the schema. GroupRegistryTest expects "echo"
// first, and expects "open" to come before "typedValues" because that decides which named type is
// met first.
std::vector<MethodDescriptor> testMethods() {
  std::vector<MethodDescriptor> methods;

  methods.push_back(method("echo", {parameter<std::string>("text")}, jsTypeOf<std::string>(),
                           [](ArgumentsContainer& args) {
                             // Arguments are decoded here, in prepare, and the body captures the
                             // decoded copy. It must not capture args, which is a reference
                             // belonging to the caller of prepare.
                             auto text = args.next<std::string>();
                             return PreparedCall::method(
                                 [text](const ResultEncoder& out) { return out.encode(text); });
                           }));

  methods.push_back(
      method("fail", {parameter<std::string>("message")}, JSType::voidType(),
             [](ArgumentsContainer& args) {
               auto message = args.next<std::string>();
               // The return type is written out because a lambda that does nothing but throw would
               // otherwise be deduced to return void, not the encoded text a method body gives
               // back.
               return PreparedCall::method(
                   [message](const ResultEncoder&) -> std::string { throw TestError(message); });
             }));

  // Waits until aborted (or the connection closes); then ends with the cancellation error.
  methods.push_back(method("slow", {parameter<std::optional<AbortSignal>>("signal", true)},
                           JSType::string(), [](ArgumentsContainer& args) {
                             // The function supplies the value when the argument is absent, here
                             // no signal. It goes with the true passed to parameter() above.
                             auto signal =
                                 args.next<std::optional<AbortSignal>>([] { return std::nullopt; });
                             return PreparedCall::method([signal](const ResultEncoder& out) {
                               // This sleep ends early, by throwing, when the task is cancelled.
                               // The 60 seconds are just an upper limit: a call that nobody aborts
                               // answers "finished" after them.
                               platform::concurrency::sleepFor(std::chrono::seconds(60));
                               return out.encode(std::string("finished"));
                             });
                           }));

  // Blocking work that polls its probe, and then throws AbortError itself.
  methods.push_back(method("blocking", {parameter<AbortSignal>("signal")}, JSType::number(),
                           [](ArgumentsContainer& args) {
                             auto signal = args.next<AbortSignal>();
                             return PreparedCall::method([signal](const ResultEncoder& out) {
                               // The work ends normally when its probe reports cancellation, so
                               // the loop itself raises no error; it gives back how often it
                               // polled, about once per millisecond.
                               int polls = runBlockingWork([](const CancellationProbe& probe) {
                                 int n = 0;
                                 while (!probe.isCancelled()) {
                                   ++n;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 }
                                 return n;
                               });
                               // Turns the abort into an AbortError after the work has returned.
                               // The count is answered only if the probe was cancelled while the
                               // signal is not aborted.
                               signal.throwIfAborted();
                               return out.encode(polls);
                             });
                           }));

  // A blocking call: its work sleeps `ms` without looking at its probe. Answers the places of
  // blocking work in use when it started (its own counted), their number, and how many parked
  // calls have started in this process, itself counted. parkedInLightCall does the same work
  // inside a light call, whose runBlockingWork waits for a place on the call's own thread.
  auto parked = [](double ms) {
    return [ms](const ResultEncoder& out) {
      // One counter for both "parked" and "parkedInLightCall", since both use closures made by
      // this same lambda. It is atomic because several parked calls may start at the same time on
      // different threads.
      static std::atomic<int> started{0};
      auto& places = platform::concurrency::BlockingWorkPlaces::shared();
      // Capturing by reference works because runBlockingWork hands back the work's result, so this
      // frame outlives the work. The facts are taken before the sleep, and a braced list is
      // evaluated left to right: places in use, capacity, then the count. The first call, alone in
      // the process, therefore reports 1, the capacity, 1.
      std::vector<double> facts = runBlockingWork([&](const CancellationProbe&) {
        std::vector<double> seen{double(places.inUse()), double(places.capacity()),
                                 double(++started)};
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
        return seen;
      });
      return out.encode(facts);
    };
  };
  methods.push_back(method(
      "parked", {parameter<double>("ms"), parameter<std::optional<AbortSignal>>("signal", true)},
      JSType::array(JSType::number()), [parked](ArgumentsContainer& args) {
        double ms = args.next<double>();
        auto signal = args.next<std::optional<AbortSignal>>([] { return std::nullopt; });
        auto run = parked(ms);
        // The work uses a plain thread sleep, so an abort does not shorten it once it has started.
        // The signal is carried along in the closure and not consulted by the body.
        return PreparedCall::blockingMethod(
            [run, signal](const ResultEncoder& out) { return run(out); });
      }));
  // A blocking call that answers its own cancellation, as a search resolves with what it found:
  // "done" after `ms`, or "cancelled" at once when its task is (also when it was taken out of
  // line).
  methods.push_back(
      method("parkedResolving", {parameter<double>("ms"), parameter<AbortSignal>("signal")},
             JSType::string(), [](ArgumentsContainer& args) {
               const double ms = args.next<double>();
               auto signal = args.next<AbortSignal>();
               return PreparedCall::blockingMethod([ms, signal](const ResultEncoder& out) {
                        const auto until = std::chrono::steady_clock::now() +
                                           std::chrono::duration<double, std::milli>(ms);
                        while (std::chrono::steady_clock::now() < until) {
                          // Cancellation is looked at before each sleep of one millisecond, so a
                          // task already cancelled on entry answers "cancelled" at once. With ms
                          // of 0 or less the loop is not entered and the answer is "done",
                          // cancelled or not.
                          if (platform::concurrency::isCurrentTaskCancelled()) {
                            return out.encode(std::string("cancelled"));
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        return out.encode(std::string("done"));
                      })
                   .runningCancelledOnAbort();
             }));
  // The same work, waiting for one of two places of its own (a heavy call's bound): answers the
  // places of its own in use when it started and their number, and whether its blocking work
  // ran in one of them.
  methods.push_back(method(
      "parkedInTwoPlaces", {parameter<double>("ms")}, JSType::array(JSType::number()),
      [](ArgumentsContainer& args) {
        // Made when the first call is prepared and shared by all later ones, which is what makes
        // the bound of two hold across calls. Being static, it can be used in the nested lambdas
        // without a capture.
        static platform::concurrency::BlockingWorkPlaces twoPlaces(2);
        const double ms = args.next<double>();
        return PreparedCall::blockingMethod(
            [ms](const ResultEncoder& out) {
              std::vector<double> facts = runBlockingWork([&](const CancellationProbe&) {
                // Asked inside the work, on the thread that runs it, since the question is whether
                // this very work occupies a place. A lone call that holds one of the two places
                // answers 1, 2, 1; the last number would be 0 without a place.
                const auto* place = platform::concurrency::detail::occupiedPlace();
                std::vector<double> seen{double(twoPlaces.inUse()), double(twoPlaces.capacity()),
                                         double(place != nullptr)};
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
                return seen;
              });
              return out.encode(facts);
            },
            twoPlaces);
      }));
  methods.push_back(method("parkedInLightCall", {parameter<double>("ms")},
                           JSType::array(JSType::number()), [parked](ArgumentsContainer& args) {
                             // The same body as "parked", but passed to method() instead of
                             // blockingMethod(), so the call itself starts as a light one and
                             // reaches for a place from inside.
                             return PreparedCall::method(parked(args.next<double>()));
                           }));

  // Serial calls on a queue of the group's own: each answers how many serial calls have run
  // before it (its turn in the queue) and whether it ran on the queue; serialHold does the same
  // after holding the queue for `ms`, so that the calls behind it wait there.
  static platform::concurrency::SerialQueue& serialQueue =
      *new platform::concurrency::SerialQueue("tests-serial");  // never destroyed
  // Both serial methods get their bodies here and so share one counter, whichever of them is
  // called.
  auto serialRun = [](double ms) {
    return [ms](const ResultEncoder& out) {
      // A plain int is enough because the queue runs these bodies one after another; running one
      // anywhere else would make the increment a data race.
      static int ran = 0;  // on the queue only
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
      // The increment comes after the sleep and yields the old value, so the first call answers 0
      // and the next 1. If a serialHold is first and a serial call queues behind it, they answer 0
      // and 1 in that order, each with a second number of 1 for running on the queue.
      return out.encode(std::vector<double>{double(ran++), double(serialQueue.isCurrent())});
    };
  };
  methods.push_back(
      method("serial", {parameter<std::optional<AbortSignal>>("signal", true)},
             JSType::array(JSType::number()), [serialRun](ArgumentsContainer& args) {
               auto signal = args.next<std::optional<AbortSignal>>([] { return std::nullopt; });
               // A hold of 0 ms gives the same body without a noticeable wait. The signal is
               // decoded so that a caller can abort the call, for instance while it still waits in
               // line; the body does not look at it.
               return PreparedCall::serialMethod(
                   [run = serialRun(0), signal](const ResultEncoder& out) { return run(out); },
                   serialQueue);
             }));
  methods.push_back(method("serialHold", {parameter<double>("ms")}, JSType::array(JSType::number()),
                           [serialRun](ArgumentsContainer& args) {
                             return PreparedCall::serialMethod(serialRun(args.next<double>()),
                                                               serialQueue);
                           }));

  // Registers its own abort handler, which logs through the connection.
  methods.push_back(method("onAbortLog", {parameter<AbortSignal>("signal")}, JSType::voidType(),
                           [](ArgumentsContainer& args) {
                             auto signal = args.next<AbortSignal>();
                             return PreparedCall::method(
                                 [signal](const ResultEncoder&) -> std::string {
                                   // Both handlers are registered before "registered" is logged,
                                   // so a test that waits for that line before it aborts knows
                                   // they are in place. Logging first would let an abort slip in
                                   // between.
                                   signal.onAbort([] { NativeBridgeLog::info("handler A"); });
                                   signal.onAbort([] { NativeBridgeLog::info("handler B"); });
                                   NativeBridgeLog::info("registered");
                                   platform::concurrency::sleepFor(std::chrono::seconds(60));
                                   // Reached only if the sleep runs its full 60 seconds; a
                                   // cancelled sleep leaves by its own exception before this.
                                   throw AbortError();
                                 });
                           }));

  // Asks JavaScript for a number and doubles it.
  methods.push_back(method("ask", {parameter<JSFunction<std::string, double>>("question")},
                           JSType::number(), [](ArgumentsContainer& args) {
                             auto question = args.next<JSFunction<std::string, double>>();
                             return PreparedCall::method([question](const ResultEncoder& out) {
                               // The call waits for JavaScript's answer and then uses it like a
                               // local result: an answer of 21 gives 42.
                               return out.encode(question("how much?") * 2);
                             });
                           }));

  // An argument that cannot be encoded: the awaited call fails before anything is sent.
  methods.push_back(method("askNaN", {parameter<JSFunction<double, double>>("question")},
                           JSType::number(), [](ArgumentsContainer& args) {
                             auto question = args.next<JSFunction<double, double>>();
                             return PreparedCall::method([question](const ResultEncoder& out) {
                               return out.encode(question(std::nan("")));
                             });
                           }));

  // Two awaited calls at once: answers may come in either order.
  methods.push_back(method("askBoth", {parameter<JSFunction<std::string, std::string>>("question")},
                           jsTypeOf<std::vector<std::string>>(), [](ArgumentsContainer& args) {
                             auto question = args.next<JSFunction<std::string, std::string>>();
                             return PreparedCall::method([question](const ResultEncoder& out) {
                               // "first" is asked from a task of its own while this thread asks
                               // "second", so both questions can be open together. Calling
                               // question twice in a row here would send the second one only after
                               // the first was answered.
                               auto first = platform::concurrency::startTask(
                                   [question] { return question("first"); });
                               std::string second = question("second");
                               // value() waits for the task. The array is ordered by question, not
                               // by arrival: the answer to "first" is at index 0 even if it came
                               // last.
                               return out.encode(std::vector<std::string>{first.value(), second});
                             });
                           }));

  // Calls the callback count times with 0 .. count-1 (through a progress reporter).
  methods.push_back(
      method("fire", {parameter<JSCallback<double>>("onValue"), parameter<int>("count")},
             JSType::number(), [](ArgumentsContainer& args) {
               auto onValue = args.next<JSCallback<double>>();
               int count = args.next<int>();
               return PreparedCall::method([onValue, count](const ResultEncoder& out) {
                 // A count of 3 sends 0, 1 and 2, each converted from int to double. A count of 0
                 // or less sends none of these, yet the call still goes on to the value below and
                 // answers the count.
                 for (int i = 0; i < count; ++i) onValue(i);
                 onValue(std::nan(""));  // cannot be encoded: logged, the call goes on
                 return out.encode(count);
               });
             }));

  methods.push_back(method("log", {parameter<std::string>("message")}, JSType::voidType(),
                           [](ArgumentsContainer& args) {
                             auto message = args.next<std::string>();
                             return PreparedCall::method([message](const ResultEncoder& out) {
                               // Two lines at different levels: a message "x" is logged as info
                               // "x" and then as error "second x", both before the call answers.
                               NativeBridgeLog::info(message);
                               NativeBridgeLog::error("second " + message);
                               return out.encodeVoid();
                             });
                           }));

  // projectPath required, onProgress and signal optional with defaults.
  methods.push_back(method(
      "defaults",
      {parameter<std::string>("projectPath"),
       parameter<std::optional<JSCallback<double>>>("onProgress", true),
       parameter<std::optional<AbortSignal>>("signal", true)},
      jsTypeOf<std::vector<std::string>>(), [](ArgumentsContainer& args) {
        auto path = args.next<std::string>();
        auto onProgress = args.next<std::optional<JSCallback<double>>>([] { return std::nullopt; });
        auto signal = args.next<std::optional<AbortSignal>>([] { return std::nullopt; });
        // Records which arguments arrived, while the call is prepared. With nothing but a path
        // "p", the answer is "p", "no callback", "no signal".
        std::vector<std::string> seen{path, onProgress ? "callback" : "no callback",
                                      signal ? "signal" : "no signal"};
        return PreparedCall::method([seen](const ResultEncoder& out) { return out.encode(seen); });
      }));

  // intervalMs with a default of 200, then a required callback.
  methods.push_back(
      method("interval",
             {parameter<double>("intervalMs", true), parameter<JSCallback<double>>("onChange")},
             JSType::number(), [](ArgumentsContainer& args) {
               // The default is applied on this side, when the call is prepared: a caller who
               // leaves the interval out gets 200 back. An optional parameter stands before a
               // required one here, so the callback is still read second.
               double intervalMs = args.next<double>([] { return 200.0; });
               auto onChange = args.next<JSCallback<double>>();
               return PreparedCall::method(
                   [intervalMs](const ResultEncoder& out) { return out.encode(intervalMs); });
             }));

  methods.push_back(method(
      "open", {parameter<Options>("options")}, JSType::string(), [](ArgumentsContainer& args) {
        // Decodes through the decode() overload for Options above; answering the path shows that
        // the record got through.
        auto options = args.next<Options>();
        return PreparedCall::method(
            [options](const ResultEncoder& out) { return out.encode(options.path); });
      }));

  // Every typed value in, every typed value out.
  methods.push_back(method("typedValues",
                           {parameter<Date>("date"),
                            parameter<Bytes>("bytes"),
                            {"error", JSType::string(), false},
                            parameter<std::vector<float>>("floats")},
                           TypedResult::jsType(), [](ArgumentsContainer& args) {
                             TypedResult result;
                             result.date = args.next<Date>();
                             result.bytes = args.next<Bytes>();
                             // The parameter list names this argument's schema type by hand, as a
                             // string, while it is read here as a JSError. This is why it does not
                             // go through parameter<T>() like its neighbours.
                             auto error = args.next<JSError>();
                             result.errorName = error.name();
                             result.errorMessage = error.message();
                             // Reports only whether a stack came along, not its text, which
                             // differs from one run to the next and could not be compared.
                             result.hasStack = error.stack().has_value();
                             // Arrives as a plain vector of floats and leaves as a Float32Array,
                             // so the one call covers both forms.
                             result.floats = Float32Array(args.next<std::vector<float>>());
                             return PreparedCall::method(
                                 [result](const ResultEncoder& out) { return out.encode(result); });
                           }));

  // count floats 0, 1, 2, ... as a Float32Array (the benchmark's bulk result).
  methods.push_back(method("floats", {parameter<int>("count")}, JSType::float32Array(),
                           [](ArgumentsContainer& args) {
                             int count = args.next<int>();
                             return PreparedCall::method([count](const ResultEncoder& out) {
                               std::vector<float> values(static_cast<std::size_t>(count));
                               // Element i is i times 0.5, so a count of 4 gives 0, 0.5, 1, 1.5.
                               // Halves are exact in a float, and a test can compare the values
                               // without a tolerance as long as i itself is exact, up to 2 to the
                               // power 24.
                               for (int i = 0; i < count; ++i) values[i] = float(i) * 0.5f;
                               return out.encode(Float32Array(std::move(values)));
                             });
                           }));

  // `length` characters that `seed` picks: results of any size, each telling which call it is.
  methods.push_back(method("sized", {parameter<int>("length"), parameter<int>("seed")},
                           JSType::string(), [](ArgumentsContainer& args) {
                             int length = args.next<int>();
                             int seed = args.next<int>();
                             return PreparedCall::method([length, seed](const ResultEncoder& out) {
                               // A negative length is raised to 0 before the cast; cast as it is,
                               // it would become an enormous size. Such a call answers an empty
                               // string.
                               std::string text(static_cast<std::size_t>(std::max(length, 0)), ' ');
                               for (std::size_t i = 0; i < text.size(); ++i) {
                                 // The seed shifts the start of a repeating alphabet: seed 25 and
                                 // length 3 give "zab". Seeds that differ by a multiple of 26 give
                                 // the same text, so calls to be told apart need seeds that differ
                                 // otherwise.
                                 text[i] = static_cast<char>('a' + (seed + i) % 26);
                               }
                               return out.encode(text);
                             });
                           }));

  // Waits until cancelled, then takes cleanupMs to clean up and writes "cleaned" to markerPath.
  methods.push_back(method(
      "slowCleanup", {parameter<std::string>("markerPath"), parameter<double>("cleanupMs")},
      JSType::voidType(), [](ArgumentsContainer& args) {
        auto markerPath = args.next<std::string>();
        double cleanupMs = args.next<double>();
        return PreparedCall::method([markerPath, cleanupMs](const ResultEncoder&) -> std::string {
          try {
            // Cancellation makes this sleep throw, and the handler below plays the part of a slow
            // clean-up.
            platform::concurrency::sleepFor(std::chrono::seconds(60));
          } catch (...) {
            // A plain thread sleep, because the task is already cancelled here and a sleep that
            // heeds cancellation could not be relied on to last for cleanupMs.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(cleanupMs));
            // The temporary stream is closed at the end of this statement, so the marker is
            // written before the error goes on. Its presence tells a test that the clean-up ran to
            // its end.
            std::ofstream(markerPath) << "cleaned";
            // Passes on the same exception, so the call still ends as cancelled and not with an
            // error of the clean-up's making.
            throw;
          }
          throw TestError("not cancelled");
        });
      }));

  // A set-up of setUpMs; its clean-up writes "cleaned" to markerPath.
  methods.push_back(
      effect("slowSetUp", {parameter<std::string>("markerPath"), parameter<double>("setUpMs")},
             [](ArgumentsContainer& args) {
               auto markerPath = args.next<std::string>();
               double setUpMs = args.next<double>();
               return PreparedCall::effect(EffectBody::setUp([markerPath, setUpMs] {
                 // The sleep does not heed cancellation, so a stop that arrives during the set-up
                 // finds it still running for the rest of setUpMs. The clean-up does not exist
                 // until the set-up returns it.
                 std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(setUpMs));
                 // The clean-up has its own copy of the path, because it runs after the set-up's
                 // closure has done its work.
                 return [markerPath] { std::ofstream(markerPath) << "cleaned"; };
               }));
             }));

  // A non-finite result cannot be encoded: the call fails.
  methods.push_back(method("notANumber", {}, JSType::number(), [](ArgumentsContainer&) {
    return PreparedCall::method([](const ResultEncoder& out) { return out.encode(std::nan("")); });
  }));

  // Set-up effect: reports "setUp" at once (or after delayMs), "cleanup" from its clean-up.
  methods.push_back(effect(
      "watch", {parameter<JSCallback<std::string>>("onEvent"), parameter<double>("delayMs", true)},
      [](ArgumentsContainer& args) {
        auto onEvent = args.next<JSCallback<std::string>>();
        double delayMs = args.next<double>([] { return 0.0; });
        return PreparedCall::effect(EffectBody::setUp([onEvent, delayMs] {
          if (delayMs > 0) {
            // The delay comes before the first event, so while it lasts the effect has begun but
            // JavaScript has heard nothing from it.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));
          }
          onEvent("setUp");
          // The clean-up keeps its own copy of the callback and reports through it after the
          // set-up has returned, so the expected order of events is "setUp", then "cleanup".
          return [onEvent] { onEvent("cleanup"); };
        }));
      }));

  // A set-up that fails.
  methods.push_back(effect("brokenWatch", {}, [](ArgumentsContainer&) {
    // The return type has to be given: the lambda only throws, and deduction would make it void
    // instead of a clean-up. As the set-up never returns, there is no clean-up to run.
    return PreparedCall::effect(
        EffectBody::setUp([]() -> EffectBody::Cleanup { throw TestError("no watching today"); }));
  }));

  // Run-to-completion effect: ticks count times and ends; with count < 0 it runs until stopped.
  methods.push_back(effect("countdown",
                           {parameter<JSCallback<double>>("onTick"), parameter<int>("count")},
                           [](ArgumentsContainer& args) {
                             auto onTick = args.next<JSCallback<double>>();
                             int count = args.next<int>();
                             // Unlike the set-up effects, this body is the whole effect: it hands
                             // back no clean-up and the effect is over when it returns.
                             return PreparedCall::effect(EffectBody::run([onTick, count] {
                               if (count < 0) {
                                 // Stopping the effect cancels this sleep, which throws, so
                                 // "countdown done" is not logged then. Left alone, it ends after
                                 // 60 seconds, skips the loop and logs the line.
                                 platform::concurrency::sleepFor(std::chrono::seconds(60));
                               }
                               // Counts down: 3 gives the ticks 3, 2, 1. A count of 0 gives no
                               // tick and goes straight to the log line.
                               for (int i = count; i > 0; --i) onTick(i);
                               NativeBridgeLog::info("countdown done");
                             }));
                           }));

  return methods;
}

}  // namespace

const GroupDescriptor& Tests::exposedGroup() {
  // Built on the first call and kept for the life of the process, so the reference and pointers to
  // the group stay valid. Initialisation of a local static is thread-safe, and testMethods() runs
  // once.
  static const GroupDescriptor group{"tests", "The bridge's own test functions.",
                                     GroupIsolation::kShared, testMethods()};
  return group;
}

const GroupDescriptor& Isolated::exposedGroup() {
  static const GroupDescriptor group{
      "isolated",
      std::nullopt,
      GroupIsolation::kDedicatedProcess,
      {method("shape", {}, TypedResult::shapeType(),
              [](ArgumentsContainer&) {
                // The result is encoded as a plain string, so it has to match one of the names
                // listed in shapeType().
                return PreparedCall::method(
                    [](const ResultEncoder& out) { return out.encode(std::string("circle")); });
              }),
       method("lastEvent", {}, JSType::optional(TypedResult::eventType()), [](ArgumentsContainer&) {
         // There is no event to report, so the optional result is answered with no value. The
         // method's declared type is what matters: it is how Event gets into the schema.
         return PreparedCall::method([](const ResultEncoder& out) { return out.encodeVoid(); });
       })}};
  return group;
}

}  // namespace native_bridge::testing
