/*
 * Pins the exact wire text and the refusals of the bridge's value types, with no JavaScript client
 * running. Tagged JSON goes in through decodeThrough, which borrows a real connection's decode
 * options, and comes back out through encodeValue or ResultEncoder for a string comparison.
 * Connections are built on an empty registry and a line sink, which drops its lines or, in the
 * progress test, collects them. Since expectations are literal JSON, key order, spacing and
 * escaping are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <system_error>

#include <platform/concurrency/CancellationError.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Parser.h>
#include <platform/json/Writer.h>

#include <native_bridge/AbortError.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/Bytes.h>
#include <native_bridge/Connection.h>
#include <native_bridge/Date.h>
#include <native_bridge/Float32Array.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/JSCallback.h>
#include <native_bridge/JSError.h>
#include <native_bridge/JSFunction.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/NativeBridgeError.h>
#include <native_bridge/ProgressReporter.h>
#include <native_bridge/ResultEncoder.h>

namespace native_bridge {
namespace {

using platform::json::parse;
using platform::json::Value;

TEST(Base64, RoundTripsAndRefusesLooseText) {
  // The last pair encodes to slashes, which pins the standard alphabet; the URL-safe one would
  // give underscores.
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [plain, text] : pairs) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes.data(), bytes.size()), text);
    std::vector<std::uint8_t> decoded;
    // ASSERT rather than EXPECT, so a refused text ends the test before its output is compared.
    ASSERT_TRUE(base64Decode(text, decoded)) << text;
    EXPECT_EQ(decoded, bytes);
  }
  std::vector<std::uint8_t> out;
  // Covers missing or excess padding, a trailing newline, an inner space, a foreign character and
  // padding ahead of data. "Zh==" is subtler: "f" is 01100110, so its second digit carries 10 plus
  // four zero bits, "g"; "h" sets the last of those spare bits, and accepting it would give one
  // byte two spellings.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zm9*", "=Zm9", "Zg=a", "Zh=="}) {
    EXPECT_FALSE(base64Decode(bad, out)) << bad;
  }
}

// Decodes `json` as T through a real connection's decoder.
template <class T>
T decodeThrough(Connection& connection, const std::string& json) {
  Value value = parse(json);
  // The options are made from this context's address, so it has to stay alive until decode
  // returns.
  DecodingContext context;
  auto options = connection.makeDecodeOptions(&context);
  return platform::json::Decoder(value, options).decode<T>();
}

class TypedValues : public ::testing::Test {
 protected:
  // The fixture is rebuilt for each test, so ids such as "c" or "s" can recur without meeting
  // state from another test.
  std::shared_ptr<Connection> connection_ =
      Connection::make(std::make_shared<GroupRegistry>(std::vector<const GroupDescriptor*>{}),
                       [](std::string_view) {});
};

TEST_F(TypedValues, DatesKeepTheirMilliseconds) {
  // Compared exactly, without tolerance: 1700000000123.25 would lose its quarter if cut to whole
  // milliseconds, -86400000 lies one day before 1970, and 0.1 has no exact binary form, so its
  // text must read back to the same double.
  for (double ms : {0.0, 1.5, 1700000000123.25, -86400000.0, 0.1}) {
    std::string text = "[\"$$tellaric:date\"," + platform::json::formatDouble(ms) + "]";
    Date date = decodeThrough<Date>(*connection_, text);
    EXPECT_EQ(date.millisecondsSince1970, ms);
    EXPECT_EQ(connection_->encodeValue(date), text);
  }
  // The tag must match in full; a prefix test would let "dates" pass as "date".
  EXPECT_THROW(decodeThrough<Date>(*connection_, R"(["$$tellaric:dates",0])"),
               platform::json::Error);
}

TEST_F(TypedValues, BytesAndFloatsUseTheirTaggedForms) {
  EXPECT_EQ(connection_->encodeValue(Bytes{}), R"(["$$tellaric:bytes",""])");
  // Floats travel as little-endian 32-bit words inside a nested bytes value: 1.0f is 00 00 80 3F
  // and -2.0f is 00 00 00 C0, eight bytes, hence the single padding sign.
  EXPECT_EQ(connection_->encodeValue(Float32Array({1.0f, -2.0f})),
            R"(["$$tellaric:float32-array",["$$tellaric:bytes","AACAPwAAAMA="]])");
  EXPECT_EQ(connection_->encodeValue(Float32Array()),
            R"(["$$tellaric:float32-array",["$$tellaric:bytes",""]])");
  // A bulk result takes a shorter road to the same text.
  ResultEncoder results(*connection_);
  // 1001 floats make 4004 bytes, two more than a multiple of three, so the bulk path must also pad
  // its tail correctly. Element 0 is negative zero, whose sign bit has to survive.
  std::vector<float> many(1001);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = float(i) * -0.25f;
  EXPECT_EQ(results.encode(Float32Array(many)), connection_->encodeValue(Float32Array(many)));
  EXPECT_EQ(results.encode(Float32Array()), connection_->encodeValue(Float32Array()));
  EXPECT_EQ(decodeThrough<Bytes>(*connection_, R"(["$$tellaric:bytes","AAEC/w=="])").data,
            (std::vector<std::uint8_t>{0, 1, 2, 255}));
}

TEST_F(TypedValues, ValuesThatNeedAConnectionRefuseToDecodeWithout) {
  // The payload is well formed, so the absent connection is the sole reason to refuse it.
  Value value = parse(R"(["$$tellaric:abort-signal",["s",null,false]])");
  try {
    platform::json::fromValue<AbortSignal>(value);
    // Without this, a decode that wrongly succeeded would pass unnoticed.
    FAIL();
  } catch (const NativeBridgeError& error) {
    EXPECT_EQ(error.message(), "Unexpected value: a bridge value decoded outside of a connection");
  }
  Value callback = parse(R"(["$$tellaric:remote-callback",["c",null,"f"]])");
  EXPECT_THROW(platform::json::fromValue<JSCallback<double>>(callback), NativeBridgeError);
}

TEST_F(TypedValues, RemoteCallbacksAndSignalsReadTheirPayloads) {
  auto named = decodeThrough<JSCallback<double>>(
      *connection_, R"(["$$tellaric:remote-callback",["c/1",7,"onProgress"]])");
  EXPECT_EQ(named.reference().id(), "c/1");
  EXPECT_EQ(named.reference().name(), "onProgress");
  // A name that is absent or not a string falls back to "anonymous" instead of failing the decode.
  for (const char* anonymous : {R"(["$$tellaric:remote-callback",["c",null]])",
                                R"(["$$tellaric:remote-callback",["c",null,5]])"}) {
    EXPECT_EQ(decodeThrough<JSCallback<double>>(*connection_, anonymous).reference().name(),
              "anonymous");
  }
  // The second slot takes null or a number but no other text, the id must be a string, and another
  // type's tag is refused.
  for (const char* bad :
       {R"(["$$tellaric:remote-callback",["c","window"]])",
        R"(["$$tellaric:remote-callback",[1,null]])", R"(["$$tellaric:remote-callback"])",
        R"({"id":"c"})", R"(["$$tellaric:abort-signal",["s",null]])"}) {
    EXPECT_THROW(decodeThrough<JSCallback<double>>(*connection_, bad), platform::json::Error)
        << bad;
  }
  // Unlike a callback's name, the signal's third element, the aborted flag, is required.
  EXPECT_THROW(
      decodeThrough<AbortSignal>(*connection_, R"(["$$tellaric:abort-signal",["s",null]])"),
      platform::json::Error);
  auto fired =
      decodeThrough<AbortSignal>(*connection_, R"(["$$tellaric:abort-signal",["s",null,true]])");
  EXPECT_TRUE(fired.isAborted());
  EXPECT_THROW(fired.throwIfAborted(), AbortError);
  bool ran = false;
  fired.onAbort([&] { ran = true; });
  EXPECT_TRUE(ran);  // at once, before onAbort returns
}

TEST(ErrorDescription, FollowsTheFirstRuleThatFits) {
  using platform::json::CodingKey;
  using platform::json::Error;
  auto args = [](std::size_t n) {
    return platform::json::CodingPath{CodingKey::named("args"), CodingKey::index(n)};
  };
  // Renders as "argument 0.options[3]": the leading args and index become "argument 0", later
  // names are joined by dots and later indexes go in brackets.
  auto nested = args(0);
  nested.push_back(CodingKey::named("options"));
  nested.push_back(CodingKey::index(3));
  struct Case {
    std::exception_ptr error;
    std::string name;
    std::string message;
  };
  // Missing keys and values are reported without the context's own text, a type mismatch appends
  // it after a colon, and corrupted data leads with it. An empty path drops the "for" part, and a
  // path not starting at args is printed as it is, like "value.x". Something thrown that is no
  // std::exception, here 42, still gets a name and message.
  const Case cases[] = {
      {std::make_exception_ptr(NativeBridgeError::connectionClosed()), "NativeBridgeError",
       "The TypeScript client of this connection is gone"},
      {std::make_exception_ptr(AbortError()), "AbortError", "The operation was aborted"},
      {std::make_exception_ptr(platform::concurrency::CancellationError()), "AbortError",
       "The operation was aborted"},
      {std::make_exception_ptr(JSError("RangeError", "too far", std::nullopt)), "RangeError",
       "too far"},
      {std::make_exception_ptr(Error::keyNotFound(CodingKey::named("path"), {args(0), ""})),
       "TypeError", "Missing path for argument 0"},
      {std::make_exception_ptr(Error::valueNotFound("String", {args(1), ""})), "TypeError",
       "Missing String for argument 1"},
      {std::make_exception_ptr(Error::typeMismatch("Double", {nested, "found a string"})),
       "TypeError", "Expected Double for argument 0.options[3]: found a string"},
      {std::make_exception_ptr(Error::dataCorrupted(
           {args(2), "Expected a $$tellaric:date value, got $$tellaric:dates"})),
       "TypeError", "Expected a $$tellaric:date value, got $$tellaric:dates for argument 2"},
      {std::make_exception_ptr(Error::keyNotFound(CodingKey::named("t"), {{}, ""})), "TypeError",
       "Missing t"},
      {std::make_exception_ptr(
           Error::typeMismatch("Int", {{CodingKey::named("value"), CodingKey::named("x")}, "no"})),
       "TypeError", "Expected Int for value.x: no"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "runtime_error", "disk full"},
      {std::make_exception_ptr(42), "Error", "Unknown error"},
  };
  for (const Case& c : cases) {
    auto description = Connection::describe(c.error);
    EXPECT_EQ(description.name, c.name);
    EXPECT_EQ(description.message, c.message);
  }
  EXPECT_EQ(Connection::encodeError(std::make_exception_ptr(AbortError())),
            R"(["$$tellaric:error",["AbortError","The operation was aborted",)"
            R"("AbortError: The operation was aborted\n    at Native"]])");
  // The third element is built from name and message here, as the JSError was given nullopt.
  // Slashes are written escaped, and negative ids go through unchanged.
  EXPECT_EQ(
      Connection::errorLine("effectFailed", -2,
                            std::make_exception_ptr(JSError("E", "a/b", std::nullopt))),
      R"({"t":"effectFailed","id":-2,"error":["$$tellaric:error",["E","a\/b","E: a\/b\n    at Native"]]})");
}

// The schema's className comes from kClassName, not from the C++ type name, which is why the two
// differ here.
struct Handle {
  static constexpr std::string_view kClassName = "SurfaceHandle";
};

TEST(JSTypes, RenderAsSchemaTypeObjects) {
  auto render = [](const JSType& type) { return platform::json::write(type.toSchema()); };
  EXPECT_EQ(render(jsTypeOf<std::optional<std::vector<std::optional<std::string>>>>()),
            R"({"kind":"optional","wrapped":{"kind":"array","element":{"kind":"optional",)"
            R"("wrapped":{"kind":"string"}}}})");
  // A record states just its value type, and int, like double, becomes "number".
  EXPECT_EQ(render(jsTypeOf<std::map<std::string, int>>()),
            R"({"kind":"record","value":{"kind":"number"}})");
  EXPECT_EQ(render(jsTypeOf<JSFunction<double, Bytes>>()),
            R"({"kind":"function","argument":{"kind":"number"},"result":{"kind":"bytes"}})");
  EXPECT_EQ(render(jsTypeOf<Handle>()),
            R"({"kind":"instance","className":"SurfaceHandle","typeArguments":[],)"
            R"("package":"NativeBridge"})");
  EXPECT_EQ(render(jsTypeOf<void>()), R"({"kind":"void"})");
  EXPECT_EQ(render(jsTypeOf<AbortSignal>()), R"({"kind":"abortSignal"})");
}

}  // namespace
}  // namespace native_bridge

namespace native_bridge {
namespace {

TEST(ProgressReporter, ReportsRisesOfAtLeastOneStepAndEveryValueOfOneOrMore) {
  std::vector<std::string> lines;  // sent on this thread: the callback never blocks
  // The sink writes into lines by reference, so lines is declared first and outlives the
  // connection.
  auto connection =
      Connection::make(std::make_shared<GroupRegistry>(std::vector<const GroupDescriptor*>{}),
                       [&](std::string_view line) { lines.emplace_back(line); });
  auto callback = decodeThrough<JSCallback<double>>(*connection,
                                                    R"(["$$tellaric:remote-callback",["p",null]])");
  {
    // The inner block destroys the reporter before callback is reset below, so no copy it may hold
    // can delay the release.
    ProgressReporter progress(callback, 0.1);
    // With a step of 0.1, the first value goes out at once, 0.05 and 0.15 rise too little, the
    // second 1.0 is sent despite no rise, and NaN and the fall to 0.5 are dropped. Choose new
    // values with care: 0.2 - 0.1 equals the double 0.1, but 0.3 - 0.2 falls just below it.
    for (double v : {0.0, 0.05, 0.1, 0.15, 0.2, 1.0, 1.0, std::nan(""), 0.5, 1.5}) {
      progress.report(v);
    }
  }
  std::vector<std::string> reported;
  for (const auto& line : lines) {
    auto at = line.find(R"("args":[)");
    // Skips the 8 characters of the marker and drops the closing "]}", 10 in all, so args must be
    // the line's last member. Lines without args are passed over.
    if (at != std::string::npos) reported.push_back(line.substr(at + 8, line.size() - at - 10));
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"0", "0.1", "0.2", "1", "1", "1.5"}));

  ProgressReporter silent(std::nullopt, 0.005);
  silent.report(1.0);
  // Gives up the last reference, which must send the release line before the next statement reads
  // it.
  callback = {};
  EXPECT_EQ(lines.back(), R"({"t":"releaseCallback","callbackId":"p"})");
}

}  // namespace
}  // namespace native_bridge
