// Text that other programs keep in the older encodings of X window properties (the ICCCM's
// STRING and COMPOUND_TEXT), made UTF-8 for the titles and class names we pass on.
#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// The text of a STRING property. The ICCCM makes STRING ISO 8859-1, but many clients store UTF-8
// in it (XStoreName with a UTF-8 title): bytes that are well-formed UTF-8 as a whole are taken as
// UTF-8, anything else as ISO 8859-1.
std::string utf8FromStringProperty(std::string_view bytes);

// The text of a COMPOUND_TEXT property: ISO 8859-1 in the initial state and wherever it is
// designated again, UTF-8 between the "ESC % G" and "ESC % @" that Xlib writes around characters
// of no standard set. A character of any other designated set (the Asian two-byte sets, the other
// ISO 8859 right halves) and an extended segment become U+FFFD; escape and control sequences are
// dropped.
std::string utf8FromCompoundText(std::string_view bytes);

}  // namespace platform::json
