// The tracker's role names for AT-SPI2 roles.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>

namespace platform::accessibility {

// "AXTextField" for an entry or a one-line text, "AXTextArea" for a multi-line text, "AXTable",
// "AXOutline", "AXList", "AXScrollArea", ...; "AXUnknown" for a role the table does not know.
std::string roleName(AtspiRole role, bool multiLine);

}  // namespace platform::accessibility
