// NativeBridgeService: the whole process entry of a service program (serve, schema, call).
#pragma once

#include <vector>

#include <native_bridge/GroupDescriptor.h>

namespace native_bridge {

// `<program> [serve | schema | call <group.function> '<JSON array>']`:
//   serve   lines "<channel>\t<json>" on standard input, replies on descriptor 3, diagnostics on
//           standard error; exits 0 at the end of input after closing every connection and
//           waiting (at most 5 s) for the calls and effects it cancelled to end; SIGTERM ends
//           it the same way, and then by the signal;
//   schema  the schema on standard output; exit 0 (1 when it cannot be encoded);
//   call    one call; its result pretty-printed on standard output (exit 0) or its error line on
//           standard error (exit 1); argument text that is not JSON exits 1;
// usage errors exit 64. Never returns. Every exit runs the std::at_quick_exit handlers and no
// static destructors.
//
//   int main(int argc, char** argv) {
//     native_bridge::NativeBridgeService::main(argc, argv, exposedGroups<Windows, Images>());
//   }
class NativeBridgeService {
 public:
  [[noreturn]] static void main(int argc, char** argv, std::vector<const GroupDescriptor*> groups);
};

}  // namespace native_bridge
