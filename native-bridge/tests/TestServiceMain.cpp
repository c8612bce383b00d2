// The test service: the bridge's test groups served like halvard serves its own.
// BRIDGE_TEST_FAIL_THREAD_STARTS=1 makes every task start fail, as when no thread can be made.
#include <cstdlib>
#include <string_view>

#include <native_bridge/NativeBridgeService.h>

#include "../src/TaskPool.h"
#include "TestGroups.h"

int main(int argc, char** argv) {
  using namespace native_bridge;
  const char* failStarts = std::getenv("BRIDGE_TEST_FAIL_THREAD_STARTS");
  if (failStarts != nullptr && std::string_view(failStarts) == "1") {
    TaskPool::shared().failThreadStartsForTesting(true);
  }
  NativeBridgeService::main(argc, argv, exposedGroups<testing::Tests, testing::Isolated>());
}
