// olderDiscoveryPolicy: how `strovel-compat discover` runs strovel's discovery service.
#pragma once

#include <strovel/Discover/DiscoveryPolicy.h>

namespace strovel::compat {

// No running states (three feeding tasks; cameras without "isActive"), and the screen-capture
// devices allowed in the service's initialiser with "DAL devices enabled." (info) or "Failed
// to enable DAL enable" (error) and nothing kept, so the document never has
// "externalDevicesError".
DiscoveryPolicy olderDiscoveryPolicy();

}  // namespace strovel::compat
