// The test service: the bridge's test groups served like halvard serves its own.
#include <native_bridge/NativeBridgeService.h>

#include "TestGroups.h"

int main(int argc, char** argv) {
  using namespace native_bridge;
  NativeBridgeService::main(argc, argv, exposedGroups<testing::Tests, testing::Isolated>());
}
