// Where a parsed node or attribute starts in the document, for diagnostic lines.
#pragma once

#include <pugixml.hpp>

#include <cstdint>

#include "platform/WinTypes.h"

namespace mav::settings {

// An element's or declaration's '<', the first character of text; -1 when the parser
// cannot say.
inline LONGLONG NodeOffset(const pugi::xml_node& node) {
  ptrdiff_t offset = node.offset_debug();
  if (offset < 0) return -1;
  ptrdiff_t before = node.type() == pugi::node_element       ? 1
                     : node.type() == pugi::node_declaration ? 2
                                                             : 0;  // "<", "<?"
  return static_cast<LONGLONG>(offset >= before ? offset - before : offset);
}

// The parser keeps no position for attributes: the value's place is found from the
// element's, as both lie in the one buffer the document was parsed in (limit: its size).
inline LONGLONG ValueOffset(const pugi::xml_node& element, const pugi::xml_attribute& attribute, size_t limit) {
  ptrdiff_t offset = element.offset_debug();
  if (offset < 0) return -1;
  auto name = reinterpret_cast<uintptr_t>(element.name());
  auto value = reinterpret_cast<uintptr_t>(attribute.value());
  if (value < name || value - name > limit) return -1;
  return static_cast<LONGLONG>(static_cast<size_t>(offset) + (value - name));
}

}  // namespace mav::settings
