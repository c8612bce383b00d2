// Fuzzes the service's input as it arrives: chunks cut anywhere, cut into channel lines holding
// whole inbound envelopes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <native_bridge/AbortError.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/Bytes.h>
#include <native_bridge/ChannelLine.h>
#include <native_bridge/Connection.h>
#include <native_bridge/Date.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/JSCallback.h>
#include <native_bridge/JSError.h>
#include <native_bridge/JSFunction.h>
#include <platform/json/Utf8.h>

#include "../src/LineSplitter.h"
#include "../src/TaskPool.h"

namespace {

using namespace native_bridge;

// Functions whose arguments cover every typed value, and whose work is bounded.
const GroupDescriptor& fuzzGroup() {
  auto method = [](std::string name, std::function<PreparedCall(ArgumentsContainer&)> prepare) {
    return MethodDescriptor{
        std::move(name), MethodKind::kMethod, std::nullopt, {}, JSType::voidType(),
        false,           std::move(prepare)};
  };
  static const GroupDescriptor group{
      "fuzz",
      std::nullopt,
      GroupIsolation::kShared,
      {method("values",
              [](ArgumentsContainer& args) {
                auto text = args.next<std::string>();
                auto date = args.nextIfPresent<Date>();
                auto bytes = args.next<Bytes>([] { return Bytes{}; });
                auto error = args.nextIfPresent<JSError>();
                auto numbers = args.nextIfPresent<std::vector<std::int32_t>>();
                auto onValue = args.nextIfPresent<JSCallback<std::string>>();
                auto signal = args.nextIfPresent<AbortSignal>();
                (void)date;
                (void)error;
                (void)numbers;
                return PreparedCall::method([=](const ResultEncoder& out) {
                  if (signal && signal->isAborted()) throw AbortError();
                  if (onValue) (*onValue)(text);
                  return out.encode(bytes);
                });
              }),
       method("ask",
              [](ArgumentsContainer& args) {
                auto question = args.next<JSFunction<std::string, std::optional<double>>>();
                return PreparedCall::method(
                    [question](const ResultEncoder& out) { return out.encode(question("?")); });
              }),
       MethodDescriptor{"watch",
                        MethodKind::kEffect,
                        std::nullopt,
                        {},
                        JSType::voidType(),
                        false,
                        [](ArgumentsContainer& args) {
                          auto onEvent = args.nextIfPresent<JSCallback<std::string>>();
                          return PreparedCall::effect(EffectBody::setUp([onEvent] {
                            return [onEvent] {
                              if (onEvent) (*onEvent)("cleanup");
                            };
                          }));
                        }}}};
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto registry =
      std::make_shared<const GroupRegistry>(std::vector<const GroupDescriptor*>{&fuzzGroup()});
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The last byte picks how the input is cut into reads (and stays part of the input).
  std::size_t chunkSize = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.back()) % 97;
  std::map<std::int64_t, std::shared_ptr<Connection>> connections;
  auto handleLine = [&](std::string_view raw) {
    std::string line = platform::json::toWellFormedUtf8(raw);
    auto parsed = ChannelLine::parse(line);
    if (!parsed) {
      (void)notAChannelLineMessage(line);
      return;
    }
    if (parsed->payload == R"({"t":"close"})") {
      if (auto it = connections.find(parsed->channel); it != connections.end()) {
        it->second->close();
        connections.erase(it);
      }
      return;
    }
    auto& connection = connections[parsed->channel];
    if (!connection) connection = Connection::make(registry, [](std::string_view) {});
    connection->receive(parsed->payload);
  };
  LineSplitter lines;
  for (std::size_t at = 0; at < input.size(); at += chunkSize) {
    lines.append(input.substr(at, chunkSize), handleLine);
  }
  lines.finish(handleLine);
  for (auto& [channel, connection] : connections) connection->close();
  // The calls this input started end before the next input: their workers would otherwise still
  // hold this input's connections in their bindings while the fuzzer checks for leaks (one such
  // check, with the workers starved of CPU, reported the bindings as leaked), and a fault of
  // theirs would be blamed on a later input. A call that never ends is the fuzzer's timeout.
  TaskPool::shared().waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::hours(24));
  return 0;
}
