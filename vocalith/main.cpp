// vocalith: the speech-enhancement service. Its whole entry is the list of exposed groups.
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/NativeBridgeService.h>
#include <vocalith_service/AudioEnhancement.h>

int main(int argc, char** argv) {
  native_bridge::NativeBridgeService::main(
      argc, argv, native_bridge::exposedGroups<vocalith_service::AudioEnhancement>());
}
