#include "components/settings/WellFormedCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "components/settings/XmlOffsets.h"
#include "components/settings/XmlText.h"

namespace mav::settings {

// The file's code units, before the parser's conversion: it takes a NUL for the end of the
// document and drops what follows unseen, and it drops a UTF-16 surrogate without its pair.
LoadFailure CheckCodeUnits(std::string_view bytes, pugi::xml_encoding encoding) {
  // Stays 1 unless encoding names a byte order: the automatic or generic UTF-16 and UTF-32 values
  // would be taken one byte at a time, so the caller must pass a resolved encoding.
  size_t unit = 1;
  bool bigEndian = encoding == pugi::encoding_utf16_be || encoding == pugi::encoding_utf32_be;
  if (encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be) unit = 2;
  if (encoding == pugi::encoding_utf32_le || encoding == pugi::encoding_utf32_be) unit = 4;
  auto valueAt = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < unit; ++i) {
      // The most significant byte goes in first: the little-endian pair 3D D8 is read from its
      // second byte and gives 0xD83D.
      auto byte = static_cast<uint8_t>(bytes[at + (bigEndian ? i : unit - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  const char16_t* unpaired = u"a UTF-16 surrogate without its pair";
  size_t openPair = std::string_view::npos;  // where a high surrogate waits for its low one
  for (size_t at = 0; at + unit <= bytes.size(); at += unit) {
    uint32_t value = valueAt(at);
    if (value == 0) return LoadFailure::ParseError(u"a NUL character", static_cast<LONGLONG>(at));
    bool high = value >= 0xD800 && value <= 0xDBFF;
    bool low = value >= 0xDC00 && value <= 0xDFFF;
    // UTF-32 holds whole code points, so a surrogate has no place in it, paired or not.
    if (unit == 4 && (high || low || value > 0x10FFFF))
      return LoadFailure::ParseError(u"a code unit that is not UTF-32", static_cast<LONGLONG>(at));
    if (unit != 2) continue;
    bool waiting = openPair != std::string_view::npos;
    // A low surrogate must follow a high one at once. For D83D DE00 openPair is 0 at the second
    // unit and is then cleared; for D83D 0041 the failure names offset 0, where the pair began.
    if (waiting && !low) return LoadFailure::ParseError(unpaired, static_cast<LONGLONG>(openPair));
    if (!waiting && low) return LoadFailure::ParseError(unpaired, static_cast<LONGLONG>(at));
    openPair = high ? at : std::string_view::npos;
  }
  // A high surrogate in the last unit has no later unit to expose it.
  if (openPair != std::string_view::npos) return LoadFailure::ParseError(unpaired, static_cast<LONGLONG>(openPair));
  return {};
}

namespace {

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

LoadFailure CheckTopLevel(const pugi::xml_document& document) {
  bool haveRoot = false;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    switch (node.type()) {
      case pugi::node_declaration:
        if (node != document.first_child())
          return LoadFailure::ParseError(u"an XML declaration that is not at the start of the document",
                                         NodeOffset(node));
        break;
      case pugi::node_doctype:
        return LoadFailure::ParseError(u"a document type declaration (DOCTYPE), which a settings document may not have",
                                       NodeOffset(node));
      case pugi::node_pcdata:
        if (!IsBlank(node.value())) return LoadFailure::ParseError(u"text outside the root element", NodeOffset(node));
        break;
      case pugi::node_cdata:
        return LoadFailure::ParseError(u"a CDATA section outside the root element", NodeOffset(node));
      case pugi::node_element:
        if (haveRoot) return LoadFailure::ParseError(u"a second root element", NodeOffset(node));
        haveRoot = true;
        break;
      default:
        break;
    }
  }
  if (!haveRoot) return LoadFailure::ParseError(u"no root element", -1);
  return {};
}

// Moves an offset within one text to its place in the document: a value that starts at 6 with its
// problem at 1 is reported as 7. An unknown start stays -1, as adding to it would give a false
// position.
LoadFailure TextProblem(const XmlTextProblem& problem, LONGLONG start) {
  return LoadFailure::ParseError(problem.what, start < 0 ? -1 : start + static_cast<LONGLONG>(problem.offset));
}

// names is scratch space lent by the caller, so that its capacity is reused from element to
// element. Its views point into the document's own strings and hold only while the document lives.
LoadFailure CheckAttributes(const pugi::xml_node& element, size_t documentSize, std::vector<std::string_view>& names) {
  names.clear();
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    XmlTextProblem problem = DecodeXmlText(attribute.value(), XmlTextKind::Attribute, nullptr);
    if (problem.what) return TextProblem(problem, ValueOffset(element, attribute, documentSize));
    names.emplace_back(attribute.name());
  }
  if (names.size() < 2) return {};
  // Sorting puts equal names side by side, so a duplicate is found without comparing every pair.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    return LoadFailure::ParseError(u"an attribute given twice in one element", NodeOffset(element));
  return {};
}

LoadFailure CheckNode(const pugi::xml_node& node, size_t documentSize, std::vector<std::string_view>& names) {
  switch (node.type()) {
    case pugi::node_element:
      return CheckAttributes(node, documentSize, names);
    case pugi::node_pcdata:
    case pugi::node_cdata: {
      auto kind = node.type() == pugi::node_pcdata ? XmlTextKind::CharacterData : XmlTextKind::CData;
      XmlTextProblem problem = DecodeXmlText(node.value(), kind, nullptr);
      if (problem.what) return TextProblem(problem, NodeOffset(node));
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

LoadFailure CheckWellFormed(const pugi::xml_document& document, std::string_view bytes, pugi::xml_encoding encoding) {
  // The raw bytes go first: a tree cut short at a NUL could still look complete to the later
  // passes.
  if (LoadFailure failure = CheckCodeUnits(bytes, encoding)) return failure;
  if (LoadFailure failure = CheckTopLevel(document)) return failure;

  // The parsed buffer is UTF-8: at most twice the bytes of the file in any encoding.
  size_t bufferLimit = bytes.size() * 2;
  // Without recursion: a document may nest as deep as its size allows.
  std::vector<std::string_view> names;
  pugi::xml_node root = document.document_element();
  pugi::xml_node node = root;
  // Depth first, each parent before its children. The climb stops at root, so the nodes beside it
  // are not visited; CheckTopLevel has judged those.
  while (node) {
    if (LoadFailure failure = CheckNode(node, bufferLimit, names)) return failure;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // Being back at root means that all below it is done, and the null node ends the loop. A root
    // without children gets here on the first round.
    node = node == root ? pugi::xml_node() : node.next_sibling();
  }
  return {};
}

}  // namespace mav::settings
