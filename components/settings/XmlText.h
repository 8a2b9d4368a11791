// The last step of reading XML text that the parser leaves to us: character and entity
// references, and the check that the text is UTF-8 made of characters XML allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mav::settings {

struct XmlTextProblem {
  const char16_t* what = nullptr;  // null: none
  size_t offset = 0;               // into the raw text
};

// Where raw text stands, which decides what decoding does to it.
enum class XmlTextKind {
  CharacterData,  // line ends made LF, references replaced; no '<', no "]]>"
  Attribute,      // as CharacterData, then every blank (tab, CR, LF) a space; no '<'
  CData,          // line ends made LF, nothing else
};

// Decodes raw text as the parser left it (line ends and references untouched) into decoded,
// when decoded is not null. Only XML's own entities (lt gt amp apos quot) and character
// references are known: a settings document has no document type to declare others.
XmlTextProblem DecodeXmlText(std::string_view raw, XmlTextKind kind, std::string* decoded);

}  // namespace mav::settings
