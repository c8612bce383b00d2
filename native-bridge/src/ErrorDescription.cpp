// Connection::describe and Connection::encodeError: any failure as the application sees it.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

#include <platform/concurrency/CancellationError.h>
#include <platform/json/Error.h>
#include <platform/json/Writer.h>

#include <native_bridge/AbortError.h>
#include <native_bridge/Connection.h>
#include <native_bridge/EchoedText.h>
#include <native_bridge/JSConvertibleError.h>
#include <native_bridge/JSError.h>

namespace native_bridge {
namespace {

// The type's own name, without namespaces or template arguments.
std::string unqualifiedTypeName(const std::type_info& type) {
  // When demangling fails, the mangled name is used instead. __cxa_demangle allocates its result
  // with malloc, hence std::free as the deleter.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Template arguments must go first: "a::Box<b::C>" becomes "a::Box", then "Box". Searching for
  // the last "::" first would find the one inside the arguments and leave "C>".
  if (auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

// " for argument 2.options.path[3]", or empty.
std::string pathSuffix(const platform::json::CodingPath& path) {
  std::string text;
  std::size_t start = 0;
  // A path that starts with the key "args" and an index reads as "argument N", with the index as
  // it stands. The keys args, 2, options, path, 3 give "argument 2", then ".options", ".path" and
  // "[3]".
  if (path.size() >= 2 && !path[0].intValue && path[0].stringValue == "args" && path[1].intValue) {
    text = "argument " + std::to_string(*path[1].intValue);
    start = 2;
  }
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i].intValue) {
      text += "[" + std::to_string(*path[i].intValue) + "]";
    } else if (text.empty()) {
      // The first key of a path without an argument prefix gets no leading dot.
      text = path[i].stringValue;
    } else {
      text += "." + path[i].stringValue;
    }
  }
  return text.empty() ? std::string() : " for " + text;
}

std::string readingFailureText(const platform::json::Error& error) {
  using Kind = platform::json::Error::Kind;
  const std::string path = pathSuffix(error.codingPath());
  switch (error.kind()) {
    case Kind::kTypeMismatch:
      return "Expected " + error.typeName() + path + ": " + error.context().debugDescription;
    case Kind::kValueNotFound:
      return "Missing " + error.typeName() + path;
    case Kind::kKeyNotFound:
      return "Missing " + error.key().stringValue + path;
    case Kind::kDataCorrupted:
      return error.context().debugDescription + path;
    // describeWhole answers this kind itself before it calls here; the case keeps the switch
    // complete and falls to the general text.
    case Kind::kInvalidValue:
      break;
  }
  return error.debugDescription();
}

// Rethrows the error to sort it by type. The first matching handler wins, so std::exception has to
// stay after the more specific types, or it would take those derived from it. A null pointer gives
// the same answer as an exception of unknown type.
Connection::ErrorDescription describeWhole(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
    return {"Error", "Unknown error"};
  } catch (const JSConvertibleError& e) {
    return {e.name(), e.message()};
  } catch (const AbortError&) {
    return {"AbortError", "The operation was aborted"};
  } catch (const platform::concurrency::ConcurrencyError& e) {
    // Cancellation reads exactly like an AbortError to the application; other concurrency errors
    // keep their own type name.
    if (e.code() == platform::concurrency::ConcurrencyErrorCode::kCancelled) {
      return {"AbortError", "The operation was aborted"};
    }
    return {unqualifiedTypeName(typeid(e)), e.what()};
  } catch (const JSError& e) {
    return {e.name(), e.message()};
  } catch (const platform::json::Error& e) {
    // A value that refused to encode is not a reading failure.
    if (e.kind() == platform::json::Error::Kind::kInvalidValue) return {"Error", e.what()};
    return {"TypeError", readingFailureText(e)};
  } catch (const std::system_error& e) {
    // The name is the error category's, such as "generic" or "system", not the C++ type's.
    return {e.code().category().name(), e.what()};
  } catch (const std::exception& e) {
    return {unqualifiedTypeName(typeid(e)), e.what()};
  } catch (...) {
    return {"Error", "Unknown error"};
  }
}

}  // namespace

// A message may quote outside input of any size (a bad argument, a method name): it is cut, so
// that an error line stays short.
Connection::ErrorDescription Connection::describe(std::exception_ptr error) {
  ErrorDescription description = describeWhole(std::move(error));
  // Only the message is cut; the name passes through whole.
  if (description.message.size() > kMaxMessageBytes) {
    description.message = echoedText(description.message, kMaxMessageBytes);
  }
  return description;
}

// Writes the tagged form by hand. Name "TypeError" and message "x" give the tag followed by
// ["TypeError","x","TypeError: x\n    at Native"], the order in which JSError's decode reads the
// fields.
std::string Connection::encodeError(std::exception_ptr error) {
  ErrorDescription description = describe(std::move(error));
  // Built from the message that describe() has already cut, so the stack stays bounded by the same
  // limit.
  std::string stack = description.name + ": " + description.message + "\n    at Native";
  std::string text = R"(["$$tellaric:error",[)";
  // makeJSONString supplies the quotes around each string, so only commas and brackets are added
  // here.
  text += platform::json::makeJSONString(description.name);
  text += ",";
  text += platform::json::makeJSONString(description.message);
  text += ",";
  text += platform::json::makeJSONString(stack);
  text += "]]";
  return text;
}

}  // namespace native_bridge
