// The rules of well-formed XML that the parser leaves to its user: one root element and
// nothing but blanks, comments and processing instructions around it, no document type,
// unique attribute names, known references, UTF-8 text of allowed characters, no NUL, and
// whole UTF-16 surrogate pairs.
#pragma once

#include <pugixml.hpp>

#include <string_view>

#include "components/settings/LoadFailure.h"

namespace mav::settings {

// document was parsed from bytes in encoding, with character data, attribute values and
// line ends left as written.
LoadFailure CheckWellFormed(const pugi::xml_document& document, std::string_view bytes, pugi::xml_encoding encoding);

// The file's code units in encoding, as the parser never sees them: a NUL, which ends its
// input, and what is not UTF-16 or UTF-32. Offsets are the file's.
LoadFailure CheckCodeUnits(std::string_view bytes, pugi::xml_encoding encoding);

}  // namespace mav::settings
